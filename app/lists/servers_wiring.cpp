#include "app/lists/servers_wiring.hpp"

#include "app/commands/invoke_handler.hpp"
#include "app/shell/application.hpp"
#include "core/install/installed_record.hpp"
#include "core/lists/accepted_sequences.hpp"
#include "core/lists/servers_hooks.hpp"
#include "core/lists/servers_state.hpp"
#include "core/lists/servers_view.hpp"
#include "core/shell/launcher.hpp"
#include "core/signin/session.hpp"

namespace tarrow {
namespace {

std::expected<ServersState*, CommandError> servers_state(const CommandCall& call) {
  auto launcher = launcher_state(call);
  if (!launcher) return std::unexpected(launcher.error());
  if (!(*launcher)->servers) return command_error(CommandErrorKind::state_not_managed, "the server lists aren't ready");
  return (*launcher)->servers.get();
}

}  // namespace

CommandReply servers_view_command(const CommandCall& call) {
  auto state = servers_state(call);
  if (!state) return std::unexpected(state.error());
  return servers_view_snapshot(**state);
}

CommandReply refresh_servers_command(const CommandCall& call) {
  auto launcher = launcher_state(call);
  if (!launcher) return std::unexpected(launcher.error());
  start_servers_refresh(**launcher);
  return null_reply();
}

std::expected<std::shared_ptr<ServersState>, std::string> make_servers_state(
    const SetupContext& setup, const ServerListKey& list_key, const std::shared_ptr<SignInSession>& sign_in) {
  if (!sign_in) return std::unexpected(std::string("the server lists need the sign-in session"));
  auto key = ListKey::from_bytes(list_key);
  if (!key) return std::unexpected(key.error().text);
  auto accepted = read_accepted_sequences(setup.settings.data_folder / kAcceptedSequencesFile);
  if (accepted.warning) setup.log.write_line(*accepted.warning);
  auto endpoint = lists_endpoint(setup.settings.api_url);
  if (!endpoint) return std::unexpected(endpoint.error().text);
  ServersStateParts parts{
      .endpoint = std::move(*endpoint),
      .installed_record = [folder = setup.settings.data_folder](
                              const std::string& server) { return installed_record_for_server(folder, server); },
      .list_key = std::move(*key),
      .accepted = std::move(accepted.store),
      .access_tokens = sign_in,
      .signed_in = [sign_in] { return sign_in->is_signed_in(); },
  };
  return std::make_shared<ServersState>(setup.app, std::move(parts));
}

void refresh_when_focused(AppHandle& app, WindowEvent event) {
  if (event == WindowEvent::focused) refresh_when_focused(app, FocusChange::gained);
  if (event == WindowEvent::unfocused) refresh_when_focused(app, FocusChange::lost);
}

}  // namespace tarrow
