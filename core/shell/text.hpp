#pragma once

#include <string>
#include <string_view>

namespace tarrow {

// Decodes bytes as UTF-8, putting U+FFFD in place of each invalid sequence
// (the maximal-subpart rule), so a bad setting can still be shown in a message.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// Full Unicode upper-case mapping of UTF-8 text (ß becomes SS), for initials and glyphs.
[[nodiscard]] std::string to_upper_full(std::string_view text);

// How a "+" reads in percent-encoded text: itself (paths) or a space (forms).
enum class PlusSign { literal, space };

// Decodes %XX escapes; a "%" without two hexadecimal digits stays as it is.
[[nodiscard]] std::string percent_decode(std::string_view text, PlusSign plus = PlusSign::literal);

// True when the bytes are valid UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

}  // namespace tarrow
