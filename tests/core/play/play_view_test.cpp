#include "core/play/play_view.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/shell/runtime.hpp"
#include "support/recording_app.hpp"
#include "support/temp_folder.hpp"

namespace tarrow {
namespace {

TEST(PlayView, json_tells_the_running_count_and_the_last_problem) {
  struct Case {
    std::string name;
    RunningGames games;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"before any game ran", {}, R"({"revision":0,"view":{"running":0,"runningText":null,"problem":null}})"},
      {"one game",
       {.running = 1, .games = {{"alpha", 1}}, .revision = 4, .problem = {}},
       R"({"revision":4,"view":{"running":1,"runningText":"A game is running","problem":null}})"},
      {"two clients of one server",
       {.running = 2, .games = {{"alpha", 2}}, .revision = 5, .problem = {}},
       R"({"revision":5,"view":{"running":2,"runningText":"2 games are running","problem":null}})"},
      {"not installed",
       {.running = 0, .games = {}, .revision = 1, .problem = PlayProblem::NotInstalled},
       R"({"revision":1,"view":{"running":0,"runningText":null,"problem":"The game isn't installed for this server."}})"},
      {"start failed beside a running game",
       {.running = 1, .games = {{"beta", 1}}, .revision = 2, .problem = PlayProblem::StartFailed},
       R"({"revision":2,"view":{"running":1,"runningText":"A game is running","problem":"The game couldn't be started."}})"},
      {"closed at start",
       {.running = 0, .games = {}, .revision = 3, .problem = PlayProblem::ClosedAtStart},
       R"({"revision":3,"view":{"running":0,"runningText":null,"problem":"The game closed as it started. Its files may be damaged, or this launcher may be too old for its build."}})"},
      {"a large count",
       {.running = 12, .games = {}, .revision = 18446744073709551615ULL, .problem = {}},
       R"({"revision":18446744073709551615,"view":{"running":12,"runningText":"12 games are running","problem":null}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(play_view_to_json(build_play_view(c.games)), c.expected);
  }
}

TEST(PlayView, snapshot_carries_the_current_revision_without_raising_it) {
  Runtime runtime(1, 1);
  RecordingApp app(runtime);
  PlayState play(app, PlayStateParts{});
  play.lock_play_state()->revision = 9;
  EXPECT_EQ(play_view_snapshot(play).revision, 9U);
  EXPECT_EQ(play_view_snapshot(play).revision, 9U);
  runtime.stop();
}

TEST(PublishPlay, sends_the_snapshot_as_the_play_event) {
  Runtime runtime(1, 1);
  RecordingApp app(runtime);
  TempFolder folder;
  Settings settings;
  settings.log_path = folder.path() / "launcher.log";
  app.register_launcher(std::move(settings));
  const RunningGames games{.running = 1, .games = {{"alpha", 1}}, .revision = 7, .problem = {}};
  publish_play(app, build_play_view(games));
  const auto events = app.events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].name, "play");
  EXPECT_EQ(events[0].payload,
            R"({"revision":7,"view":{"running":1,"runningText":"A game is running","problem":null}})");
  runtime.stop();
}

}  // namespace
}  // namespace tarrow
