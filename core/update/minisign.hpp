#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarrow {

using MinisignKeyId = std::array<std::uint8_t, 8>;

// A minisign public key: "Ed", the key ID and the Ed25519 key.
struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> key{};
  bool operator==(const MinisignPublicKey&) const = default;
};

// A minisign signature file, read.
struct MinisignSignature {
  // "ED": the message's BLAKE2b-512 was signed; "Ed": the message itself.
  bool prehashed = true;
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without its "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

enum class MinisignError : std::uint8_t {
  malformed,      // the text is no minisign key or signature
  key_mismatch,   // the signature's key ID is not the key's
  bad_signature,  // the signature or the global signature does not verify
};

// The key from the standard base64 of a two-line public-key file (the form
// of the built-in keys and the update-key setting), or from the file's text.
[[nodiscard]] std::expected<MinisignPublicKey, MinisignError> read_minisign_public_key(std::string_view text);
// The signature from the standard base64 of a signature file, or from the file's text.
[[nodiscard]] std::expected<MinisignSignature, MinisignError> read_minisign_signature(std::string_view text);
// The key ID a key or signature text names, read as the release check does;
// none when the text is not one.
[[nodiscard]] std::optional<MinisignKeyId> minisign_key_id(std::string_view text);

// Checks the signature over `message` and the global signature over the
// signature and its trusted comment.
[[nodiscard]] std::expected<void, MinisignError> verify_minisign(const MinisignPublicKey& key,
                                                                 const MinisignSignature& signature,
                                                                 std::string_view message);

// The "version:" field of a tab-separated trusted comment, or none.
[[nodiscard]] std::optional<std::string> signed_version(std::string_view trusted_comment);

[[nodiscard]] std::string_view minisign_error_text(MinisignError error);

}  // namespace tarrow
