#include "core/shell/codec.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace tarrow {
namespace {

constexpr std::string_view kStandardAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kLowerHexDigits = "0123456789abcdef";

std::string_view alphabet_of(Base64Form form) {
  return form.alphabet == Base64Alphabet::standard ? kStandardAlphabet : kUrlAlphabet;
}

// The characters before the padding, or nullopt when the padding breaks the form's rule.
std::optional<std::string_view> base64_digits(std::string_view text, Base64Form form) {
  if (form.padding == Base64Padding::refused) return text;
  if (text.size() % 4 != 0) return std::nullopt;
  const std::size_t digits = text.find_last_not_of('=') + 1;  // npos + 1 is 0: all "="
  if (text.size() - digits > 2) return std::nullopt;
  return text.substr(0, digits);
}

int hex_value(char c) {
  const auto at = kLowerHexDigits.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::string encode_base64(std::string_view bytes, Base64Form form) {
  const std::string_view alphabet = alphabet_of(form);
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  const auto byte = [&](std::size_t i) {
    return i < bytes.size() ? static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) : 0u;
  };
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    // One byte makes two characters, two make three, three make four.
    const std::size_t characters = std::min<std::size_t>(bytes.size() - i, 3) + 1;
    for (std::size_t c = 0; c < characters; ++c) text += alphabet[group >> (18 - 6 * c) & 0x3F];
    if (form.padding == Base64Padding::required) text.append(4 - characters, '=');
  }
  return text;
}

std::optional<std::string> decode_base64(std::string_view text, Base64Form form) {
  const auto digits = base64_digits(text, form);
  if (!digits || digits->size() % 4 == 1) return std::nullopt;
  const std::string_view alphabet = alphabet_of(form);
  std::string bytes;
  bytes.reserve(digits->size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : *digits) {
    const auto value = alphabet.find(c);
    if (value == std::string_view::npos) return std::nullopt;
    buffer = (buffer << 6 | static_cast<std::uint32_t>(value)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>(buffer >> bits & 0xFF);
    }
  }
  if ((buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return bytes;
}

std::string base64url_encode(std::span<const unsigned char> bytes) {
  return encode_base64({reinterpret_cast<const char*>(bytes.data()), bytes.size()}, kBase64Url);
}

std::string encode_hex(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char b : bytes) {
    const auto byte = static_cast<unsigned char>(b);
    text += kLowerHexDigits[byte >> 4];
    text += kLowerHexDigits[byte & 0xF];
  }
  return text;
}

std::optional<std::string> decode_lower_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t at = 0; at < text.size(); at += 2) {
    const int high = hex_value(text[at]);
    const int low = hex_value(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high << 4 | low);
  }
  return bytes;
}

bool is_lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return hex_value(c) >= 0; });
}

void Sha256::ContextDeleter::operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) std::abort();
}

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) std::abort();
}

std::string Sha256::finish() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1 || length != kSha256Size) std::abort();
  return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

std::string sha256(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.finish();
}

bool system_random_bytes(std::span<unsigned char> out) {
  while (!out.empty()) {
    const std::size_t piece = std::min<std::size_t>(out.size(), INT_MAX);
    if (RAND_bytes(out.data(), static_cast<int>(piece)) != 1) return false;
    out = out.subspan(piece);
  }
  return true;
}

}  // namespace tarrow
