#pragma once

#include <string>
#include <string_view>

// The lists carry their bytes as standard base64 and their digests as hex.
#include "core/shell/codec.hpp"

namespace tarrow {

// True when the UTF-8 text holds at least one Unicode white-space character.
[[nodiscard]] bool contains_unicode_white_space(std::string_view text);

// Exactly 64 characters from "0"-"9" and "a"-"f": a SHA-256 as the lists carry it.
[[nodiscard]] bool is_lower_hex_sha256(std::string_view text);

}  // namespace tarrow
