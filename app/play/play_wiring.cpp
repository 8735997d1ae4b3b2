#include "app/play/play_wiring.hpp"

#include "app/commands/invoke_handler.hpp"
#include "app/shell/application.hpp"
#include "core/play/play_state.hpp"

namespace tarrow {

CommandReply play_command(const CommandCall& call) {
  if (auto server = server_argument(call); !server) return std::unexpected(server.error());
  return not_available_yet(call);
}

CommandReply play_view_command(const CommandCall& call) { return not_available_yet(call); }

std::expected<std::shared_ptr<PlayState>, std::string> make_play_state(const SetupContext& setup,
                                                                       const std::shared_ptr<SignInSession>&) {
  // Only the running-games table so far: the ticket endpoint comes with play.
  return std::make_shared<PlayState>(setup.app, PlayStateParts{});
}

}  // namespace tarrow
