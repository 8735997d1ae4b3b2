#pragma once

#include <openssl/evp.h>
#include "openssl_handles.hpp"

#include <memory>
#include <string>
#include <string_view>

#include "core/update/minisign.hpp"

namespace tarrow::dev {

// What a minisign signature signs: the message's BLAKE2b-512 ("ED", what
// minisign makes today) or the message itself ("Ed", the legacy form).
enum class MinisignForm : std::uint8_t { prehashed, legacy };

// A minisign key pair that signs updates the way a release is signed.
class MinisignSigner {
 public:
  // A new Ed25519 key with a random key ID.
  MinisignSigner();
  // A new Ed25519 key under the given key ID, to stand for a key that takes
  // another's name.
  explicit MinisignSigner(const MinisignKeyId& key_id);

  [[nodiscard]] const MinisignKeyId& key_id() const { return key_id_; }
  // The two-line public-key file: its comment line and its key line.
  [[nodiscard]] std::string public_key_file() const;
  // The standard base64 of that file, the form of the built-in keys and of
  // TARROW_LAUNCHER_UPDATE_KEY (152 characters).
  [[nodiscard]] std::string public_key_text() const;

  // The four-line signature file of `message` with `trusted_comment`.
  [[nodiscard]] std::string signature_file(std::string_view message, std::string_view trusted_comment,
                                           MinisignForm form = MinisignForm::prehashed) const;
  // The standard base64 of that file, the form of a release manifest's "signature".
  [[nodiscard]] std::string signature_text(std::string_view message, std::string_view trusted_comment,
                                           MinisignForm form = MinisignForm::prehashed) const;

 private:
  [[nodiscard]] std::string sign(std::string_view message) const;

  MinisignKeyId key_id_{};
  KeyPtr key_;
};

// A trusted comment in the form releases are signed with: tab-separated
// timestamp, file and version fields.
[[nodiscard]] std::string release_trusted_comment(std::string_view file_name, std::string_view version);

}  // namespace tarrow::dev
