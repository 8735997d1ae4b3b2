#include "core/play/play_task.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/lists/servers_state.hpp"
#include "core/play/play_state.hpp"
#include "core/play/play_target.hpp"
#include "core/play/play_view.hpp"
#include "core/play/ticket_session.hpp"
#include "core/shell/app_handle.hpp"
#include "core/shell/launcher.hpp"
#include "core/shell/process.hpp"
#include "core/shell/runtime.hpp"
#include "core/update/install_pending.hpp"

namespace tarrow {
namespace {

// The target from the server's entry as the list has it now, when the entry
// still runs the build that came down.
std::optional<PlayTarget> target_after_install(Launcher& launcher, const InstallContext& context) {
  if (!launcher.servers) return std::nullopt;
  const auto entry = launcher.servers->find_server(context.server);
  if (!entry || !entry->running || *entry->running != context.build) return std::nullopt;
  return parse_cert_sha256(*entry);
}

bool names_a_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

void record_problem(AppHandle& app, PlayState& play, PlayProblem problem) {
  PlayView view;
  {
    auto games = play.lock_play_state();
    games->problem = problem;
    ++games->revision;
    view = build_play_view(*games);
  }
  publish_play(app, view);
}

void record_started(AppHandle& app, Launcher& launcher, const std::string& server, HandoverSender& sender,
                    ClientHandover handover) {
  write_log_line(launcher, kPlayStartedLine);
  PlayView view;
  {
    auto games = launcher.play->lock_play_state();
    ++games->running;
    ++games->games.try_emplace(server, 0).first->second;
    games->problem.reset();
    ++games->revision;
    view = build_play_view(*games);
  }
  publish_play(app, view);
  sender.send(std::move(handover));
}

// Under the client spawn lock: the pipes, then the client. The launcher's
// copies of the client's ends are closed before the lock is released, so a
// client started at the same moment on another task never gets them.
std::optional<ClientHandover> spawn_client(PlayState& play, SpawnRequest request, const PlayTarget& target) {
  const std::lock_guard spawn_lock(play.client_spawn_lock());
  auto pipe = play.spawner().create_ticket_pipe();
  if (!pipe) return std::nullopt;
  request.arguments = client_arguments(target, kTicketPipeText);
  request.passed = {{.in_parent = pipe->client_read.get(), .in_child = kClientReadInChild},
                    {.in_parent = pipe->client_write.get(), .in_child = kClientWriteInChild}};
  auto child = play.spawner().spawn(request);
  pipe->client_read.reset();
  pipe->client_write.reset();
  if (!child) return std::nullopt;
  return ClientHandover{.process = std::move(*child),
                        .from_client = std::move(pipe->launcher_read),
                        .to_client = std::move(pipe->launcher_write)};
}

// Steps 2 to 7 of the task, after an install that left the folder ready.
void start_client(AppHandle& app, Launcher& launcher, const InstallContext& context) {
  const auto target = target_after_install(launcher, context);
  if (!target) {
    write_log_line(launcher, kPlayServerChangedLine);
    return;
  }
  std::shared_ptr<PlayState> play = launcher.play;
  const std::filesystem::path program = client_program_path(context.paths.folder);
  if (!names_a_file(program)) {
    write_log_line(launcher, kPlayNoClientProgramLine);
    record_problem(app, *play, PlayProblem::NotInstalled);
    return;
  }
  SpawnRequest request{.program = program, .arguments = {}, .working_folder = context.paths.folder, .passed = {}};

  auto [sender, receiver] = make_handover_channel();
  auto thread = play->spawner().start_thread(
      ThreadOptions{.name = std::string(kClientThreadName), .stack_bytes = kClientStackBytes},
      [receiver, server = target->server, play]() mutable {
        run_ticket_session(std::move(receiver), std::move(server), std::move(play));
      });
  std::optional<ClientHandover> handover;
  if (thread) handover = spawn_client(*play, std::move(request), *target);
  if (!handover) {
    // A ticket thread already started sees the channel close without a
    // message and ends at once, so joining it here is short.
    { const HandoverSender dropped = std::move(sender); }
    write_log_line(launcher, kPlayStartFailedLine);
    record_problem(app, *play, PlayProblem::StartFailed);
    return;
  }
  // The thread lives until the client ends, long after this task.
  (*thread)->detach();
  record_started(app, launcher, target->server, sender, std::move(*handover));
}

}  // namespace

void play_command(AppHandle& app, std::string_view server) {
  Launcher* launcher = app.launcher();
  if (launcher == nullptr) return;
  std::optional<ServerList> entry;
  if (launcher->servers) entry = launcher->servers->find_server(server);
  const bool playable = entry && parse_cert_sha256(*entry);
  auto context = server_install_context(*launcher, server, false);
  if (!playable || !context) {
    write_log_line(*launcher, kPlayNotOpenLine);
    return;
  }
  app.runtime().spawn(play(app, std::move(*context)));
}

asio::awaitable<void> play(AppHandle& app, InstallContext context) {
  const InstallOutcome outcome = co_await install_build(app, context);
  Launcher* launcher = app.launcher();
  if (outcome == InstallOutcome::Ready && launcher != nullptr && launcher->play) start_client(app, *launcher, context);
  install_pending_update(app);
}

}  // namespace tarrow
