#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tarrow {

// Why no key was chosen for a release; logged by name.
enum class UpdateKeyError : std::uint8_t {
  malformed,    // the release's signature text names no key ID
  unknown_key,  // no configured key has the signature's key ID
};

// "Malformed" or "UnknownKey".
[[nodiscard]] std::string_view update_key_error_name(UpdateKeyError error);

// The first of `keys` whose key ID is the one the signature text names.
[[nodiscard]] std::expected<std::string, UpdateKeyError> choose_update_key(std::string_view signature,
                                                                           std::span<const std::string> keys);

enum class UpdateSignatureError : std::uint8_t {
  unreadable_key,        // the chosen key is no minisign public key
  unreadable_signature,  // the signature text is no minisign signature
  key_mismatch,          // the signature was made with another key
  bad_signature,         // the signature or its global signature does not verify
  no_signed_version,     // the verified trusted comment names no version
  other_version,         // it names another version than the one offered
};

[[nodiscard]] std::string_view update_signature_error_text(UpdateSignatureError error);

// Checks the minisign signature of a whole package with `key`, and that the
// signature was made for `version`: a package signed for another release is
// refused even when its signature is sound.
[[nodiscard]] std::expected<void, UpdateSignatureError> check_update_signature(std::string_view key,
                                                                               std::string_view signature,
                                                                               std::string_view package,
                                                                               std::string_view version);

}  // namespace tarrow
