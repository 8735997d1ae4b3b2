#include "app/install/installs_wiring.hpp"

#include "app/commands/invoke_handler.hpp"

namespace tarrow {

CommandReply installs_view_command(const CommandCall& call) { return not_available_yet(call); }

CommandReply repair_command(const CommandCall& call) {
  if (auto server = server_argument(call); !server) return std::unexpected(server.error());
  return not_available_yet(call);
}

std::expected<std::shared_ptr<InstallsState>, std::string> make_installs_state(const SetupContext&,
                                                                               const std::shared_ptr<ServersState>&,
                                                                               const std::shared_ptr<SignInSession>&) {
  return std::shared_ptr<InstallsState>();
}

}  // namespace tarrow
