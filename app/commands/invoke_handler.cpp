#include "app/commands/invoke_handler.hpp"

#include <fmt/format.h>
#include <array>

#include "app/commands/shell_commands.hpp"
#include "app/install/installs_wiring.hpp"
#include "app/lists/servers_wiring.hpp"
#include "app/play/play_wiring.hpp"
#include "app/shell/application.hpp"
#include "app/signin/signin_wiring.hpp"
#include "core/shell/app_context.hpp"

namespace tarrow {
namespace {

constexpr std::array kCommands{
    CommandEntry{"sign_in", sign_in_command},
    CommandEntry{"sign_in_view", sign_in_view_command},
    CommandEntry{"sign_out", sign_out_command},
    CommandEntry{"cancel_sign_in", cancel_sign_in_command},
    CommandEntry{"retry_sign_in", retry_sign_in_command},
    CommandEntry{"open_sign_in_page_again", open_sign_in_page_again_command},
    CommandEntry{"servers_view", servers_view_command},
    CommandEntry{"refresh_servers", refresh_servers_command},
    CommandEntry{"installs_view", installs_view_command},
    CommandEntry{"open_folder", open_folder_command},
    CommandEntry{"repair", repair_command},
    CommandEntry{"play", play_command},
    CommandEntry{"play_view", play_view_command},
    CommandEntry{"shell", shell_command},
    CommandEntry{"minimise", minimise_command},
    CommandEntry{"quit", quit_command},
};

constexpr bool table_answers_the_own_commands_in_order() {
  if (kCommands.size() != kOwnCommands.size()) return false;
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    if (kCommands[i].name != kOwnCommands[i]) return false;
  }
  return true;
}
// The page may call only the commands of kOwnCommands; each needs a handler.
static_assert(table_answers_the_own_commands_in_order(), "kCommands and kOwnCommands name different commands");

}  // namespace

std::optional<CommandReply> invoke_handler(const CommandCall& call) noexcept {
  try {
    for (const CommandEntry& entry : kCommands) {
      if (entry.name == call.name) return entry.handler(call);
    }
    return std::nullopt;
  } catch (const std::exception& error) {
    return command_error(CommandErrorKind::failed, fmt::format("command {} failed: {}", call.name, error.what()));
  } catch (...) {
    return command_error(CommandErrorKind::failed, fmt::format("command {} failed", call.name));
  }
}

std::expected<std::string, CommandError> server_argument(const CommandCall& call) {
  const auto it = call.args.find("server");
  if (it == call.args.end() || !it->is_string()) {
    return command_error(CommandErrorKind::bad_argument,
                         fmt::format("command {} needs the argument \"server\" as text", call.name));
  }
  return it->get<std::string>();
}

std::expected<Launcher*, CommandError> launcher_state(const CommandCall& call) {
  if (Launcher* launcher = call.app.launcher()) return launcher;
  return command_error(CommandErrorKind::state_not_managed, "the launcher state isn't ready");
}

std::expected<SelfUpdate*, CommandError> self_update_state(const CommandCall& call) {
  if (SelfUpdate* self_update = call.app.self_update()) return self_update;
  return command_error(CommandErrorKind::state_not_managed, "the update state isn't ready");
}

}  // namespace tarrow
