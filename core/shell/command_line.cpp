#include "core/shell/command_line.hpp"

#include <array>

namespace tarrow {
namespace {

// Every character with the Unicode White_Space property, as UTF-8.
constexpr std::array<std::string_view, 25> kWhiteSpace{
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

std::size_t trailing_white_space_length(std::string_view text) {
  for (std::string_view space : kWhiteSpace) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

bool is_exec_escapable(char c) { return c == '"' || c == '`' || c == '$' || c == '\\'; }

// What the desktop-entry rules let an Exec argument hold only inside quotes.
constexpr std::string_view kExecReserved = " \t\n\"'\\><~|&;$*?#()`";

}  // namespace

std::size_t leading_white_space_length(std::string_view text) {
  for (std::string_view space : kWhiteSpace) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

std::string_view trim_white_space(std::string_view text) {
  while (const std::size_t n = leading_white_space_length(text)) text.remove_prefix(n);
  while (const std::size_t n = trailing_white_space_length(text)) text.remove_suffix(n);
  return text;
}

std::optional<std::string> first_command_argument(std::string_view command_line) {
  while (const std::size_t n = leading_white_space_length(command_line)) command_line.remove_prefix(n);
  std::string argument;
  if (command_line.starts_with('"')) {
    command_line.remove_prefix(1);
    for (std::size_t i = 0; i < command_line.size() && command_line[i] != '"'; ++i) {
      const bool has_next = i + 1 < command_line.size();
      const bool escaped = has_next && command_line[i] == '\\' && is_exec_escapable(command_line[i + 1]);
      const bool doubled_percent = has_next && command_line[i] == '%' && command_line[i + 1] == '%';
      if (escaped || doubled_percent) {
        argument += command_line[++i];
      } else {
        argument += command_line[i];
      }
    }
  } else {
    while (!command_line.empty() && leading_white_space_length(command_line) == 0) {
      argument += command_line.front();
      command_line.remove_prefix(command_line.starts_with("%%") ? 2 : 1);
    }
  }
  if (argument.empty()) return std::nullopt;
  return argument;
}

std::string quote_exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (is_exec_escapable(c)) quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  return quoted + "\"";
}

bool exec_argument_needs_quotes(std::string_view argument) {
  for (std::size_t i = 0; i < argument.size(); ++i) {
    if (kExecReserved.contains(argument[i]) || leading_white_space_length(argument.substr(i)) != 0) return true;
  }
  return false;
}

std::string exec_argument(std::string_view argument) {
  if (exec_argument_needs_quotes(argument)) return quote_exec_argument(argument);
  std::string bare;
  for (char c : argument) {
    bare += c;
    if (c == '%') bare += '%';
  }
  return bare;
}

}  // namespace tarrow
