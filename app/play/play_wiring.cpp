#include "app/play/play_wiring.hpp"

#include "app/commands/invoke_handler.hpp"
#include "app/platform/posix_process_spawner.hpp"
#include "app/shell/application.hpp"
#include "core/play/play_state.hpp"
#include "core/play/play_task.hpp"
#include "core/play/play_view.hpp"
#include "core/shell/launcher.hpp"
#include "core/signin/session.hpp"

namespace tarrow {

CommandReply play_command(const CommandCall& call) {
  auto server = server_argument(call);
  if (!server) return std::unexpected(server.error());
  if (auto launcher = launcher_state(call); !launcher) return std::unexpected(launcher.error());
  play_command(call.app, *server);
  return null_reply();
}

CommandReply play_view_command(const CommandCall& call) {
  auto launcher = launcher_state(call);
  if (!launcher) return std::unexpected(launcher.error());
  if (!(*launcher)->play) return command_error(CommandErrorKind::state_not_managed, "the play state isn't ready");
  return play_view_to_json(play_view_snapshot(*(*launcher)->play));
}

std::expected<std::shared_ptr<PlayState>, std::string> make_play_state(const SetupContext& setup,
                                                                       const std::shared_ptr<SignInSession>& sign_in) {
  auto ticket = ticket_endpoint(setup.settings.api_url);
  if (!ticket) return std::unexpected(std::move(ticket.error()));
  return std::make_shared<PlayState>(setup.app, PlayStateParts{.ticket = std::move(*ticket),
                                                               .access_tokens = sign_in,
                                                               .spawner = std::make_shared<PosixProcessSpawner>(),
                                                               .timings = {}});
}

}  // namespace tarrow
