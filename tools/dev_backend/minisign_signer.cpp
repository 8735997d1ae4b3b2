/*
 * Makes minisign public keys and signatures with an Ed25519 key generated when the signer is
 * built. A signature file takes two passes through sign(): one over the message or its digest, one
 * over that signature joined with the trusted comment, which binds the comment to the message. The
 * text methods then base64-encode the finished files whole. A failing OpenSSL call throws, so
 * callers never get a partial key or signature.
 */
#include "minisign_signer.hpp"

#include <openssl/rand.h>

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <stdexcept>

#include "core/shell/codec.hpp"

namespace tarrow::dev {
namespace {

// A fixed time, so signatures of the same bytes read the same in every run.
constexpr std::uint64_t kSignedAt = 1767139200;

MinisignKeyId random_key_id() {
  MinisignKeyId key_id{};
  if (RAND_bytes(key_id.data(), static_cast<int>(key_id.size())) != 1) {
    throw std::runtime_error("couldn't make a key ID");
  }
  return key_id;
}

// The caller owns the returned key; the constructor puts it straight into key_, which frees it.
EVP_PKEY* new_ed25519_key() {
  const KeyContextPtr context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  EVP_PKEY* key = nullptr;
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &key) != 1) {
    throw std::runtime_error("couldn't make an Ed25519 key");
  }
  return key;
}

std::string_view as_text(const MinisignKeyId& key_id) {
  return {reinterpret_cast<const char*>(key_id.data()), key_id.size()};
}

// minisign names a key by its ID read as a little-endian number, in upper-case hexadecimal.
std::string key_id_hex(const MinisignKeyId& key_id) {
  std::string hex;
  // Goes from the last byte to the first: an ID of 01 02 03 04 05 06 07 08 reads 0807060504030201.
  for (auto byte = key_id.rbegin(); byte != key_id.rend(); ++byte) hex += fmt::format("{:02X}", *byte);
  return hex;
}

std::string blake2b512(std::string_view message) {
  // Sized for the largest digest OpenSSL makes, then cut below to the 64 bytes written.
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  unsigned int length = 0;
  if (EVP_Digest(message.data(), message.size(), reinterpret_cast<unsigned char*>(digest.data()), &length,
                 EVP_blake2b512(), nullptr) != 1) {
    throw std::runtime_error("couldn't hash a message");
  }
  digest.resize(length);
  return digest;
}

}  // namespace

MinisignSigner::MinisignSigner() : MinisignSigner(random_key_id()) {}

MinisignSigner::MinisignSigner(const MinisignKeyId& key_id) : key_id_(key_id), key_(new_ed25519_key()) {}

std::string MinisignSigner::public_key_file() const {
  std::array<unsigned char, 32> raw{};
  std::size_t length = raw.size();
  if (EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length) != 1 || length != raw.size()) {
    throw std::runtime_error("couldn't read the public key");
  }
  // Tag, key ID and raw key make 2 + 8 + 32 = 42 bytes, so 56 base64 characters.
  std::string bytes = "Ed";
  bytes += as_text(key_id_);
  bytes.append(reinterpret_cast<const char*>(raw.data()), raw.size());
  return fmt::format("untrusted comment: minisign public key {}\n{}\n", key_id_hex(key_id_),
                     encode_standard_base64(bytes));
}

std::string MinisignSigner::public_key_text() const { return encode_standard_base64(public_key_file()); }

std::string MinisignSigner::sign(std::string_view message) const {
  const MdContextPtr context(EVP_MD_CTX_new());
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  // Ed25519 does its own hashing, so the digest type stays null and the message must go in with
  // one call.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    throw std::runtime_error("couldn't sign a message");
  }
  return signature;
}

std::string MinisignSigner::signature_file(std::string_view message, std::string_view trusted_comment,
                                           MinisignForm form) const {
  const bool prehashed = form == MinisignForm::prehashed;
  const std::string signature = prehashed ? sign(blake2b512(message)) : sign(message);
  // The tag tells a verifier whether to hash the message first, so it has to match the choice made
  // above.
  std::string line = prehashed ? "ED" : "Ed";
  line += as_text(key_id_);
  line += signature;
  // Covers the bare 64 signature bytes, without tag or key ID, followed by the comment without its
  // "trusted comment: " label.
  const std::string global = sign(signature + std::string(trusted_comment));
  return fmt::format("untrusted comment: signature from minisign secret key\n{}\ntrusted comment: {}\n{}\n",
                     encode_standard_base64(line), trusted_comment, encode_standard_base64(global));
}

std::string MinisignSigner::signature_text(std::string_view message, std::string_view trusted_comment,
                                           MinisignForm form) const {
  return encode_standard_base64(signature_file(message, trusted_comment, form));
}

std::string release_trusted_comment(std::string_view file_name, std::string_view version) {
  return fmt::format("timestamp:{}\tfile:{}\tversion:{}", kSignedAt, file_name, version);
}

}  // namespace tarrow::dev
