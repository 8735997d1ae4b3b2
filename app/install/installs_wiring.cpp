#include "app/install/installs_wiring.hpp"

#include "app/commands/invoke_handler.hpp"
#include "app/shell/application.hpp"
#include "core/install/installs_state.hpp"
#include "core/shell/launcher.hpp"
#include "core/shell/view_snapshot.hpp"

namespace tarrow {

CommandReply installs_view_command(const CommandCall& call) {
  auto launcher = launcher_state(call);
  if (!launcher) return std::unexpected(launcher.error());
  if (!(*launcher)->installs) return command_error(CommandErrorKind::state_not_managed, "the installs aren't ready");
  return (*launcher)->installs->progress.installs_view_json();
}

CommandReply repair_command(const CommandCall& call) {
  if (auto server = server_argument(call); !server) return std::unexpected(server.error());
  return not_available_yet(call);
}

std::expected<std::shared_ptr<InstallsState>, std::string> make_installs_state(
    const SetupContext& setup, const std::shared_ptr<ServersState>& servers, const std::shared_ptr<SignInSession>&) {
  // The application outlives every state it manages.
  ShellApp& app = setup.app;
  // The store client comes with the install job; until then nothing downloads.
  return std::shared_ptr<InstallsState>(new InstallsState{
      nullptr, servers, InstallProgress([&app](std::string json) { app.emit(kInstallsEvent, std::move(json)); })});
}

}  // namespace tarrow
