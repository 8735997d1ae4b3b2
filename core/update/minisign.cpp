/*
 * Reads minisign public keys and signatures and checks a message against them with OpenSSL's
 * Ed25519. Both readers unwrap the text, split it into lines, decode the base64 lines to exact
 * sizes and copy the fields into fixed arrays, so verify_minisign works on parsed values only. It
 * compares key ids, checks the signature over the message or its BLAKE2b-512 digest, then checks
 * the global signature over the trusted comment. signed_version takes the version out of that
 * comment, which is bound to the signature only after verify_minisign has succeeded.
 */
#include "core/update/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "core/shell/codec.hpp"
#include "core/shell/command_line.hpp"
#include "core/shell/text.hpp"

namespace tarrow {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// The tags differ only in case, so they must be compared exactly: a key carries "Ed", a signature
// "ED" when the message was hashed first and "Ed" when it was signed as it is.
constexpr std::string_view kKeyAlgorithm = "Ed";
constexpr std::string_view kPrehashedAlgorithm = "ED";
constexpr std::string_view kLegacyAlgorithm = "Ed";
constexpr std::size_t kAlgorithmSize = 2;
constexpr std::size_t kKeyIdSize = std::tuple_size_v<MinisignKeyId>;
constexpr std::size_t kKeySize = std::tuple_size_v<decltype(MinisignPublicKey::key)>;
constexpr std::size_t kSignatureSize = std::tuple_size_v<decltype(MinisignSignature::signature)>;

// With these deleters the OpenSSL objects are freed on every early return.
struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

const unsigned char* as_bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

template <std::size_t N>
void copy_bytes(std::string_view from, std::array<std::uint8_t, N>& to) {
  // Reads exactly N bytes without looking at the size, so `from` must hold at least N; the callers
  // check the decoded length first.
  std::transform(from.begin(), from.begin() + N, to.begin(), [](char c) { return static_cast<std::uint8_t>(c); });
}

// Line feeds separate lines; one carriage return before a line feed belongs
// to the line break, so files written on Windows read the same.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The lines are views into `text`. "a\r\nb\n" gives "a", "b" and an empty last line, because a
  // final line feed still starts a new line.
  std::vector<std::string_view> lines;
  while (true) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A carriage return at the very end, with no line feed after it, stays part of the line.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The file's text: the base64 form decoded, or the text as it came.
std::optional<std::string> file_text(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  // A plain minisign text has spaces and a colon in its first line, which standard base64 doesn't
  // allow, so decoding fails and the text is used as it came.
  std::string file = decode_standard_base64(trimmed).value_or(std::string(trimmed));
  if (!is_valid_utf8(file)) return std::nullopt;
  return file;
}

// The file's first `count` lines; nullopt when it has fewer, or when anything
// but the line breaks at its end follows them.
std::optional<std::vector<std::string_view>> leading_lines(std::string_view file, std::size_t count) {
  std::vector<std::string_view> lines = split_lines(file);
  if (lines.size() < count) return std::nullopt;
  // With count 2, "c\nk\n\n" splits into "c", "k" and two empty lines and passes; "c\nk\nx" is
  // turned away.
  if (!std::all_of(lines.begin() + static_cast<std::ptrdiff_t>(count), lines.end(),
                   [](std::string_view line) { return line.empty(); })) {
    return std::nullopt;
  }
  lines.resize(count);
  return lines;
}

// The bytes of a base64 line of exactly `size` bytes.
std::optional<std::string> decode_line(std::string_view line, std::size_t size) {
  auto bytes = decode_standard_base64(trim_white_space(line));
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

bool verify_ed25519(const MinisignPublicKey& key, std::span<const std::uint8_t, kSignatureSize> signature,
                    std::string_view message) {
  const std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  const std::unique_ptr<EVP_MD_CTX, MdContextDeleter> context(EVP_MD_CTX_new());
  if (!pkey || !context) return false;
  // Ed25519 takes the message whole: no digest is named.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), as_bytes(message), message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view message) {
  // Sized for the largest digest OpenSSL has, then cut to the length it reports, 64 bytes for
  // BLAKE2b-512.
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  unsigned int length = 0;
  if (EVP_Digest(message.data(), message.size(), reinterpret_cast<unsigned char*>(digest.data()), &length,
                 EVP_blake2b512(), nullptr) != 1) {
    return std::nullopt;
  }
  digest.resize(length);
  return digest;
}

}  // namespace

std::expected<MinisignPublicKey, MinisignError> read_minisign_public_key(std::string_view text) {
  // The lines below are views into this string, so it has to live until the fields have been
  // copied out.
  const auto file = file_text(text);
  if (!file) return std::unexpected(MinisignError::malformed);
  const auto lines = leading_lines(*file, 2);
  if (!lines || !(*lines)[0].starts_with(kUntrustedPrefix)) return std::unexpected(MinisignError::malformed);
  // In the minisign format this is 2 + 8 + 32 = 42 bytes: algorithm, key id, key. Any other length
  // is malformed.
  const auto bytes = decode_line((*lines)[1], kAlgorithmSize + kKeyIdSize + kKeySize);
  if (!bytes || !bytes->starts_with(kKeyAlgorithm)) return std::unexpected(MinisignError::malformed);
  MinisignPublicKey key;
  copy_bytes(std::string_view(*bytes).substr(kAlgorithmSize), key.key_id);
  copy_bytes(std::string_view(*bytes).substr(kAlgorithmSize + kKeyIdSize), key.key);
  return key;
}

std::expected<MinisignSignature, MinisignError> read_minisign_signature(std::string_view text) {
  const auto file = file_text(text);
  if (!file) return std::unexpected(MinisignError::malformed);
  const auto lines = leading_lines(*file, 4);
  if (!lines || !(*lines)[0].starts_with(kUntrustedPrefix) || !(*lines)[2].starts_with(kTrustedPrefix)) {
    return std::unexpected(MinisignError::malformed);
  }
  const auto bytes = decode_line((*lines)[1], kAlgorithmSize + kKeyIdSize + kSignatureSize);
  const auto global = decode_line((*lines)[3], kSignatureSize);
  if (!bytes || !global) return std::unexpected(MinisignError::malformed);
  MinisignSignature signature;
  // The tag decides what verify_minisign checks: the digest of the message or the message itself.
  if (bytes->starts_with(kPrehashedAlgorithm)) {
    signature.prehashed = true;
  } else if (bytes->starts_with(kLegacyAlgorithm)) {
    signature.prehashed = false;
  } else {
    return std::unexpected(MinisignError::malformed);
  }
  copy_bytes(std::string_view(*bytes).substr(kAlgorithmSize), signature.key_id);
  copy_bytes(std::string_view(*bytes).substr(kAlgorithmSize + kKeyIdSize), signature.signature);
  // Kept without trimming, since the global signature covers these exact bytes; a changed space
  // would make it fail.
  signature.trusted_comment = std::string((*lines)[2].substr(kTrustedPrefix.size()));
  copy_bytes(*global, signature.global_signature);
  return signature;
}

// Looser than the two readers: it needs the base64 form of the whole text but checks neither
// prefixes nor the algorithm, and allows further lines and bytes. Keys and signatures both carry
// the id right after the algorithm on the second line, so either kind of text works.
std::optional<MinisignKeyId> minisign_key_id(std::string_view text) {
  const auto file = decode_standard_base64(trim_white_space(text));
  if (!file || !is_valid_utf8(*file)) return std::nullopt;
  const std::vector<std::string_view> lines = split_lines(*file);
  if (lines.size() < 2) return std::nullopt;
  const auto bytes = decode_standard_base64(trim_white_space(lines[1]));
  if (!bytes || bytes->size() < kAlgorithmSize + kKeyIdSize) return std::nullopt;
  MinisignKeyId key_id{};
  copy_bytes(std::string_view(*bytes).substr(kAlgorithmSize), key_id);
  return key_id;
}

std::expected<void, MinisignError> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                   std::string_view message) {
  // Checked first, so that a signature by another key is reported as such and not as a bad
  // signature.
  if (signature.key_id != key.key_id) return std::unexpected(MinisignError::key_mismatch);
  // Declared outside the branch because `message` becomes a view of it and is still read by the
  // check that follows.
  std::optional<std::string> digest;
  if (signature.prehashed) {
    digest = blake2b512(message);
    if (!digest) return std::unexpected(MinisignError::bad_signature);
    message = *digest;
  }
  if (!verify_ed25519(key, signature.signature, message)) return std::unexpected(MinisignError::bad_signature);
  // The global signature binds the trusted comment, and with it the signed
  // version, to this signature.
  std::string global_message(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  // The signed bytes are the 64 of the signature followed by the comment, so a 10-character ASCII
  // comment makes 74.
  global_message += signature.trusted_comment;
  if (!verify_ed25519(key, signature.global_signature, global_message)) {
    return std::unexpected(MinisignError::bad_signature);
  }
  return {};
}

std::optional<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kVersionField = "version:";
  // Fields are separated by tabs and the first match wins: "timestamp:1\tversion:1.2.3" gives
  // "1.2.3". The name must start the field, and "version:" with nothing after it gives an empty
  // string, not nullopt.
  while (true) {
    const std::size_t end = trusted_comment.find('\t');
    const std::string_view field = trusted_comment.substr(0, end);
    if (field.starts_with(kVersionField)) return std::string(field.substr(kVersionField.size()));
    if (end == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(end + 1);
  }
}

std::string_view minisign_error_text(MinisignError error) {
  switch (error) {
    case MinisignError::malformed: return "the signature or the key is not a minisign text";
    case MinisignError::key_mismatch: return "the signature was made with another key";
    case MinisignError::bad_signature: return "the signature doesn't match";
  }
  // Reached only by a value outside the enumerators; leaving out a default lets compilers warn
  // when a new error has no text.
  return "the signature doesn't match";
}

}  // namespace tarrow
