#include "core/shell/server_list_key.hpp"

#include <algorithm>

#include "core/shell/command_line.hpp"

namespace tarrow {
namespace {

constexpr std::array<std::uint8_t, 12> kEd25519DerPrefix{0x30, 0x2A, 0x30, 0x05, 0x06, 0x03,
                                                         0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> decode_standard_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    const std::string_view quad = text.substr(at, 4);
    const std::size_t padding = last ? static_cast<std::size_t>(std::count(quad.end() - 2, quad.end(), '=')) : 0;
    if (padding == 1 && quad[2] == '=') return std::nullopt;
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 4 - padding; ++i) {
      const int value = base64_value(quad[i]);
      if (value < 0) return std::nullopt;
      bits = bits << 6 | static_cast<std::uint32_t>(value);
    }
    bits <<= 6 * padding;
    const std::uint32_t stray = padding == 2 ? bits & 0xFFFF : padding == 1 ? bits & 0xFF : 0;
    if (stray != 0) return std::nullopt;
    out += static_cast<char>(bits >> 16 & 0xFF);
    if (padding < 2) out += static_cast<char>(bits >> 8 & 0xFF);
    if (padding < 1) out += static_cast<char>(bits & 0xFF);
  }
  return out;
}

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
