#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarrow {

// The two base64 forms in use. They differ in two characters of the alphabet
// and in their padding, and a decoder takes exactly one form: signed lists and
// list keys come padded in the standard alphabet, sign-in values (PKCE, the
// claims of an identity token) unpadded in the URL alphabet.
enum class Base64Alphabet : std::uint8_t {
  standard,  // "+" and "/"
  url,       // "-" and "_"
};
enum class Base64Padding : std::uint8_t {
  required,  // "=" fills the last group to four characters
  refused,   // no "=" anywhere; the last group is two to four characters
};
struct Base64Form {
  Base64Alphabet alphabet;
  Base64Padding padding;
};
inline constexpr Base64Form kStandardBase64{Base64Alphabet::standard, Base64Padding::required};
inline constexpr Base64Form kBase64Url{Base64Alphabet::url, Base64Padding::refused};

[[nodiscard]] std::string encode_base64(std::string_view bytes, Base64Form form);
// Strict decoding: nullopt for any character outside the form's alphabet, a
// missing, misplaced or forbidden "=", a group of one character, or stray bits
// after the last byte, so that each byte string has exactly one text.
[[nodiscard]] std::optional<std::string> decode_base64(std::string_view text, Base64Form form);

[[nodiscard]] inline std::string encode_standard_base64(std::string_view bytes) {
  return encode_base64(bytes, kStandardBase64);
}
[[nodiscard]] inline std::optional<std::string> decode_standard_base64(std::string_view text) {
  return decode_base64(text, kStandardBase64);
}
[[nodiscard]] std::string base64url_encode(std::span<const unsigned char> bytes);
[[nodiscard]] inline std::optional<std::string> base64url_decode(std::string_view text) {
  return decode_base64(text, kBase64Url);
}

// Two lower-case hexadecimal digits a byte.
[[nodiscard]] std::string encode_hex(std::string_view bytes);
// The bytes of an even number of lower-case hexadecimal digits; nullopt for anything else.
[[nodiscard]] std::optional<std::string> decode_lower_hex(std::string_view text);
// True when every character is one of "0"-"9" and "a"-"f".
[[nodiscard]] bool is_lower_hex(std::string_view text);

inline constexpr std::size_t kSha256Size = 32;

// An incremental SHA-256 over OpenSSL's EVP interface: `update` with each
// piece as it comes, then `finish` once for the 32-byte digest. OpenSSL fails
// here only when memory runs out, which ends the program as it would for any
// other allocation.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void update(std::string_view bytes);
  // The digest of everything given so far; the object takes no more after it.
  [[nodiscard]] std::string finish();

 private:
  struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const;
  };
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> context_;
};

// The 32-byte SHA-256 digest of `bytes`.
[[nodiscard]] std::string sha256(std::string_view bytes);

// Fills the buffer from OpenSSL's generator, which the system seeds; false
// when it could give none.
[[nodiscard]] bool system_random_bytes(std::span<unsigned char> out);

}  // namespace tarrow
