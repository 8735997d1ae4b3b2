#pragma once

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core/shell/codec.hpp"

namespace tarrow {

// A minisign key pair made for one test, and the texts a release carries:
// the public key and signatures as the standard base64 of minisign's files.
class UpdateSigner {
 public:
  UpdateSigner() : key_(generate(), &EVP_PKEY_free) {
    if (RAND_bytes(key_id_.data(), static_cast<int>(key_id_.size())) != 1) std::abort();
  }

  // The public-key text, as the updater's keys hold it.
  [[nodiscard]] std::string public_key_text() const {
    std::array<unsigned char, 32> raw{};
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length) != 1) std::abort();
    const std::string key = "Ed" + bytes(key_id_) + bytes(raw);
    return encode_standard_base64("untrusted comment: minisign public key\n" + encode_standard_base64(key) + "\n");
  }

  // The signature text of `message` ("ED": over its BLAKE2b-512), with
  // `trusted_comment` under the global signature.
  [[nodiscard]] std::string signature_text(std::string_view message, std::string_view trusted_comment) const {
    std::array<unsigned char, 64> digest{};
    unsigned int digest_length = 0;
    if (EVP_Digest(message.data(), message.size(), digest.data(), &digest_length, EVP_blake2b512(), nullptr) != 1) {
      std::abort();
    }
    const std::string signature = sign(bytes(digest));
    const std::string global = sign(signature + std::string(trusted_comment));
    const std::string file =
        "untrusted comment: signature from a test key\n" + encode_standard_base64("ED" + bytes(key_id_) + signature) +
        "\ntrusted comment: " + std::string(trusted_comment) + "\n" + encode_standard_base64(global) + "\n";
    return encode_standard_base64(file);
  }

 private:
  static EVP_PKEY* generate() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (key == nullptr) std::abort();
    return key;
  }
  template <std::size_t N>
  static std::string bytes(const std::array<unsigned char, N>& raw) {
    return {reinterpret_cast<const char*>(raw.data()), raw.size()};
  }
  [[nodiscard]] std::string sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::array<unsigned char, 64> signature{};
    std::size_t length = signature.size();
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
      std::abort();
    }
    return bytes(signature);
  }

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
  std::array<unsigned char, 8> key_id_{};
};

}  // namespace tarrow
