#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarrow {

class ShellApp;
class Window;

// Why the shell answered a page call with an error.
enum class CommandErrorKind {
  not_allowed,        // not on the resolved list for that window and origin
  unknown_command,    // granted, but no handler knows the name
  bad_argument,       // a page argument is missing or of the wrong type
  state_not_managed,  // the managed state is not registered yet
  no_window,          // the call came from no window of the shell
  failed,             // the handler failed on its own (a writer error, an exception)
};

struct CommandError {
  CommandErrorKind kind;
  std::string text;
};

// Success is the reply value as JSON text.
using CommandReply = std::expected<std::string, CommandError>;

// One call from the page, as a handler sees it.
struct CommandCall {
  std::string_view name;
  const nlohmann::json& args;
  ShellApp& app;
  Window* window;
};

// Answers the launcher's own commands; nullopt when the name is not one of them.
using InvokeHandler = std::function<std::optional<CommandReply>(const CommandCall&)>;

[[nodiscard]] inline CommandReply null_reply() { return std::string("null"); }

[[nodiscard]] inline std::unexpected<CommandError> command_error(CommandErrorKind kind, std::string text) {
  return std::unexpected(CommandError{kind, std::move(text)});
}

}  // namespace tarrow
