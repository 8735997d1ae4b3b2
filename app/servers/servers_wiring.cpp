#include "servers/servers_wiring.hpp"

#include "commands/invoke_handler.hpp"

namespace tarrow {

CommandReply servers_view_command(const CommandCall& call) { return not_available_yet(call); }
CommandReply refresh_servers_command(const CommandCall& call) { return not_available_yet(call); }

std::expected<std::shared_ptr<ServersState>, std::string> make_servers_state(const SetupContext&,
                                                                             const ServerListKey&) {
  return std::shared_ptr<ServersState>();
}

asio::awaitable<void> server_refresh_timer(AppHandle&) { co_return; }

void refresh_when_focused(AppHandle&, WindowEvent) {}

}  // namespace tarrow
