#include "core/update/update_signature.hpp"

#include "core/update/minisign.hpp"

namespace tarrow {

std::string_view update_key_error_name(UpdateKeyError error) {
  switch (error) {
    case UpdateKeyError::malformed: return "Malformed";
    case UpdateKeyError::unknown_key: return "UnknownKey";
  }
  return "Malformed";
}

std::expected<std::string, UpdateKeyError> choose_update_key(std::string_view signature,
                                                             std::span<const std::string> keys) {
  const auto wanted = minisign_key_id(signature);
  if (!wanted) return std::unexpected(UpdateKeyError::malformed);
  for (const std::string& key : keys) {
    if (minisign_key_id(key) == wanted) return key;
  }
  return std::unexpected(UpdateKeyError::unknown_key);
}

std::string_view update_signature_error_text(UpdateSignatureError error) {
  switch (error) {
    case UpdateSignatureError::unreadable_key: return "the update key isn't a minisign public key";
    case UpdateSignatureError::unreadable_signature: return "the signature isn't a minisign signature";
    case UpdateSignatureError::key_mismatch: return "the signature was made with another key";
    case UpdateSignatureError::bad_signature: return "the signature doesn't match the package";
    case UpdateSignatureError::no_signed_version: return "the signature names no version";
    case UpdateSignatureError::other_version: return "the signature was made for another version";
  }
  return "the signature doesn't match the package";
}

std::expected<void, UpdateSignatureError> check_update_signature(std::string_view key, std::string_view signature,
                                                                 std::string_view package, std::string_view version) {
  const auto public_key = read_minisign_public_key(key);
  if (!public_key) return std::unexpected(UpdateSignatureError::unreadable_key);
  const auto read = read_minisign_signature(signature);
  if (!read) return std::unexpected(UpdateSignatureError::unreadable_signature);
  if (auto verified = verify_minisign(*public_key, *read, package); !verified) {
    switch (verified.error()) {
      case MinisignError::key_mismatch: return std::unexpected(UpdateSignatureError::key_mismatch);
      case MinisignError::malformed: return std::unexpected(UpdateSignatureError::unreadable_signature);
      case MinisignError::bad_signature: return std::unexpected(UpdateSignatureError::bad_signature);
    }
    return std::unexpected(UpdateSignatureError::bad_signature);
  }
  // Only a verified trusted comment may say which version was signed.
  const auto signed_for = signed_version(read->trusted_comment);
  if (!signed_for) return std::unexpected(UpdateSignatureError::no_signed_version);
  if (*signed_for != version) return std::unexpected(UpdateSignatureError::other_version);
  return {};
}

}  // namespace tarrow
