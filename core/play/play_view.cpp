#include "core/play/play_view.hpp"

#include <fmt/format.h>

#include "core/shell/app_handle.hpp"
#include "core/shell/view_snapshot.hpp"
#include "core/update/install_pending.hpp"

namespace tarrow {
namespace {

std::optional<std::string> running_text(std::uint64_t running) {
  if (running == 0) return std::nullopt;
  if (running == 1) return std::string("A game is running");
  return fmt::format("{} games are running", running);
}

std::string problem_text(PlayProblem problem) {
  switch (problem) {
    case PlayProblem::NotInstalled: return "The game isn't installed for this server.";
    case PlayProblem::StartFailed: return "The game couldn't be started.";
    case PlayProblem::ClosedAtStart: break;
  }
  return "The game closed as it started. Its files may be damaged, or this launcher may be too old for its build.";
}

}  // namespace

PlayView build_play_view(const RunningGames& games) {
  return PlayView{.revision = games.revision,
                  .running = games.running,
                  .running_text = running_text(games.running),
                  .problem = games.problem ? std::optional(problem_text(*games.problem)) : std::nullopt};
}

PlayView play_view_snapshot(PlayState& play) { return build_play_view(*play.lock_play_state()); }

std::string play_view_to_json(const PlayView& view) {
  return write_view_snapshot(view.revision, [&](JsonWriter& json) {
    json.begin_object().key("running").unsigned_integer(view.running);
    json.key("runningText").optional_string(view.running_text);
    json.key("problem").optional_string(view.problem).end_object();
  });
}

void publish_play(AppHandle& app, const PlayView& view) {
  app.emit(kPlayEvent, play_view_to_json(view));
  install_pending_update(app);
}

}  // namespace tarrow
