#pragma once

// Where the server lists meet the shell: their two page commands, the state
// the setup step builds and the focus refresh. The list timer is
// `server_refresh_timer` of the lists themselves.

#include <expected>
#include <memory>
#include <string>

#include "app/setup/setup_context.hpp"
#include "app/shell/page_call.hpp"
#include "app/shell/window.hpp"
#include "core/shell/server_list_key.hpp"

namespace tarrow {

class AppHandle;
class ServersState;
class SignInSession;

[[nodiscard]] CommandReply servers_view_command(const CommandCall& call);
[[nodiscard]] CommandReply refresh_servers_command(const CommandCall& call);

// The setup step's server lists: reads the accepted sequences (logging a
// warning through `setup.log`), then builds the lists endpoint and the state, with
// the sign-in session as its source of access tokens and of whether the
// user is signed in.
[[nodiscard]] std::expected<std::shared_ptr<ServersState>, std::string> make_servers_state(
    const SetupContext& setup, const ServerListKey& list_key, const std::shared_ptr<SignInSession>& sign_in);

// The window-event handler: refreshes the lists when the window gains focus.
void refresh_when_focused(AppHandle& app, WindowEvent event);

}  // namespace tarrow
