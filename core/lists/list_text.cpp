#include "core/lists/list_text.hpp"

#include "core/shell/codec.hpp"
#include "core/shell/command_line.hpp"

namespace tarrow {

bool contains_unicode_white_space(std::string_view text) {
  // Every white-space character starts with an ASCII or a lead byte, never a
  // continuation byte, so testing at each byte finds exactly the characters.
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (leading_white_space_length(text.substr(at)) > 0) return true;
  }
  return false;
}

bool is_lower_hex_sha256(std::string_view text) { return text.size() == kSha256Size * 2 && is_lower_hex(text); }

}  // namespace tarrow
