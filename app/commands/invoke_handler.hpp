#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/shell/page_call.hpp"

namespace tarrow {

struct Launcher;
struct SelfUpdate;

using CommandHandler = CommandReply (*)(const CommandCall& call);

struct CommandEntry {
  std::string_view name;
  CommandHandler handler;
};

// Answers one of the launcher's commands; nullopt for any other name, which
// the shell answers with its unknown-command error. Never throws: any
// failure of a handler becomes an error reply.
[[nodiscard]] std::optional<CommandReply> invoke_handler(const CommandCall& call) noexcept;

// The page argument "server" as text, or the shell's argument error.
[[nodiscard]] std::expected<std::string, CommandError> server_argument(const CommandCall& call);

// The managed states, or the shell's state error.
[[nodiscard]] std::expected<Launcher*, CommandError> launcher_state(const CommandCall& call);
[[nodiscard]] std::expected<SelfUpdate*, CommandError> self_update_state(const CommandCall& call);

}  // namespace tarrow
