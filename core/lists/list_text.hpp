#pragma once

#include <string>
#include <string_view>

namespace tarrow {

// True when the UTF-8 text holds at least one Unicode white-space character.
[[nodiscard]] bool contains_unicode_white_space(std::string_view text);

// Exactly 64 characters from "0"-"9" and "a"-"f": a SHA-256 as the lists carry it.
[[nodiscard]] bool is_lower_hex_sha256(std::string_view text);

// Standard base64 with padding: the form of signed lists and list keys.
[[nodiscard]] std::string encode_standard_base64(std::string_view bytes);

}  // namespace tarrow
