#include "core/shell/server_list_key.hpp"

#include <algorithm>

#include "core/shell/codec.hpp"
#include "core/shell/command_line.hpp"

namespace tarrow {
namespace {

constexpr std::array<std::uint8_t, 12> kEd25519DerPrefix{0x30, 0x2A, 0x30, 0x05, 0x06, 0x03,
                                                         0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};

}  // namespace

std::expected<ServerListKey, ServerListKeyError> decode_server_list_key(std::string_view text) {
  const auto der = decode_standard_base64(trim_white_space(text));
  if (!der) return std::unexpected(ServerListKeyError::not_base64);
  if (der->size() != kEd25519DerPrefix.size() + 32) return std::unexpected(ServerListKeyError::wrong_length);
  if (!std::equal(kEd25519DerPrefix.begin(), kEd25519DerPrefix.end(), der->begin(),
                  [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); })) {
    return std::unexpected(ServerListKeyError::wrong_prefix);
  }
  ServerListKey key{};
  std::transform(der->begin() + kEd25519DerPrefix.size(), der->end(), key.begin(),
                 [](char c) { return static_cast<std::uint8_t>(c); });
  return key;
}

}  // namespace tarrow
