#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarrow {

// The length in bytes of the Unicode white-space character at the start of
// `text`, or 0 when it starts with something else.
[[nodiscard]] std::size_t leading_white_space_length(std::string_view text);

// `text` without Unicode white space at either end.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// The first argument of a registered command line: after leading white
// space, either the text inside double quotes (to the closing quote or the
// end) or the text up to the next white space. Inside quotes a backslash
// takes the next of `"`, `` ` ``, `$` and `\` literally; "%%" is one "%"
// inside quotes or out, as a desktop entry's Exec line escapes them. Nullopt
// for an empty argument.
[[nodiscard]] std::optional<std::string> first_command_argument(std::string_view command_line);

// The program path as a desktop entry's Exec line needs it quoted.
[[nodiscard]] std::string quote_exec_argument(std::string_view argument);

// True when a desktop entry's Exec line may give `argument` only in quotes:
// it holds a character the desktop-entry rules reserve, or white space of
// any kind, which ends a bare argument for `first_command_argument`.
[[nodiscard]] bool exec_argument_needs_quotes(std::string_view argument);

// `argument` for an Exec line: bare whenever it may be, because xdg-open's
// generic mode takes the first word as it stands, quotes and all; quoted
// otherwise. A "%" is doubled either way.
[[nodiscard]] std::string exec_argument(std::string_view argument);

}  // namespace tarrow
