#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarrow {

// True for every code point that Unicode gives the White_Space property.
[[nodiscard]] bool is_unicode_white_space(char32_t code_point);

// True when the UTF-8 text holds at least one Unicode white-space character.
[[nodiscard]] bool contains_unicode_white_space(std::string_view text);

// The text without Unicode white space at either end.
[[nodiscard]] std::string_view trim_unicode_white_space(std::string_view text);

// Exactly 64 characters from "0"-"9" and "a"-"f": a SHA-256 as the lists carry it.
[[nodiscard]] bool is_lower_hex_sha256(std::string_view text);

// Strict standard base64: the "+" "/" alphabet, padding required, no stray
// bits in the last character. Nullopt for anything else.
[[nodiscard]] std::optional<std::string> decode_standard_base64(std::string_view text);
[[nodiscard]] std::string encode_standard_base64(std::string_view bytes);

}  // namespace tarrow
