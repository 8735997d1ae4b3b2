#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarrow {

using ServerListKey = std::array<std::uint8_t, 32>;

enum class ServerListKeyError { not_base64, wrong_length, wrong_prefix };

inline constexpr std::string_view kServerListKeyErrorText = "the server list key isn't one";

// The 32 key bytes of an Ed25519 public key given as the standard base64 of
// its 44-byte DER form (SubjectPublicKeyInfo), after trimming white space.
[[nodiscard]] std::expected<ServerListKey, ServerListKeyError> decode_server_list_key(std::string_view text);

}  // namespace tarrow
