#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/shell/server_list_key.hpp"

namespace tarrow {

// Why the setup step could not make the server-list part of the launcher.
enum class ListsSetupError {
  bad_list_key,
  bad_api_address,
  bad_lists_endpoint,
  client_build,
};

struct ListsSetupFailure {
  ListsSetupError kind;
  std::string text;
};

// "the server list key isn't one".
[[nodiscard]] ListsSetupFailure list_key_error();

struct EvpPkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using EvpPkey = std::unique_ptr<EVP_PKEY, EvpPkeyDeleter>;

// The Ed25519 public key that every server list is signed for.
class ListKey {
 public:
  // The key text: trimmed of white space, standard base64 of the 44-byte
  // DER SubjectPublicKeyInfo of an Ed25519 key (RFC 8410).
  [[nodiscard]] static std::expected<ListKey, ListsSetupFailure> from_text(std::string_view text);
  [[nodiscard]] static std::expected<ListKey, ListsSetupFailure> from_bytes(const ServerListKey& bytes);

  // True only for a 64-byte signature that verifies over exactly `message`.
  [[nodiscard]] bool verify(std::string_view message, std::string_view signature) const;

  [[nodiscard]] const ServerListKey& bytes() const { return bytes_; }

 private:
  ListKey(ServerListKey bytes, EvpPkey key) : bytes_(bytes), key_(std::move(key)) {}

  ServerListKey bytes_;
  EvpPkey key_;
};

}  // namespace tarrow
