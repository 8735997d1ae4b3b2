#include "app/install/installs_wiring.hpp"

#include "app/commands/invoke_handler.hpp"
#include "app/shell/application.hpp"
#include "core/install/install_job.hpp"
#include "core/install/installs_state.hpp"
#include "core/shell/launcher.hpp"
#include "core/shell/runtime.hpp"
#include "core/shell/view_snapshot.hpp"

namespace tarrow {
namespace {

constexpr std::string_view kNoBuildToRepair = "install: asked to repair a server with no build on the list";

std::expected<InstallsState*, CommandError> installs_state(const CommandCall& call) {
  auto launcher = launcher_state(call);
  if (!launcher) return std::unexpected(launcher.error());
  if (!(*launcher)->installs) return command_error(CommandErrorKind::state_not_managed, "the installs aren't ready");
  return (*launcher)->installs.get();
}

}  // namespace

CommandReply installs_view_command(const CommandCall& call) {
  auto state = installs_state(call);
  if (!state) return std::unexpected(state.error());
  return (*state)->progress.installs_view_json();
}

CommandReply repair_command(const CommandCall& call) {
  auto server = server_argument(call);
  if (!server) return std::unexpected(server.error());
  auto launcher = launcher_state(call);
  if (!launcher) return std::unexpected(launcher.error());
  auto context = server_install_context(**launcher, *server, true);
  if (!context) {
    write_log_line(**launcher, kNoBuildToRepair);
    return null_reply();
  }
  call.app.runtime().spawn(install_task(call.app, std::move(*context)));
  return null_reply();
}

std::expected<std::shared_ptr<InstallsState>, std::string> make_installs_state(
    const SetupContext& setup, const std::shared_ptr<ServersState>& servers, const std::shared_ptr<SignInSession>&) {
  // Only a launcher pointed at a loopback API may reach a plain-HTTP store.
  auto store = setup.settings.api_url ? api_client() : api_client_https_only();
  if (!store) return std::unexpected("the download store's client couldn't be built: " + store.error().message);
  AppHandle& app = setup.app;
  InstallProgress::Emit emit = [&app](std::string json) { app.emit(kInstallsEvent, std::move(json)); };
  // The progress table holds a mutex, so the state is built in place.
  return std::shared_ptr<InstallsState>(
      new InstallsState{.store = std::move(*store), .servers = servers, .progress = InstallProgress(std::move(emit))});
}

}  // namespace tarrow
