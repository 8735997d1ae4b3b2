#include "lists/list_text.hpp"

#include <array>
#include <cstdint>

namespace tarrow {
namespace {

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> base64_values() {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (std::size_t i = 0; i < kBase64Alphabet.size(); ++i) {
    values[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return values;
}

constexpr std::array<std::int8_t, 256> kBase64Values = base64_values();

int base64_value(char c) { return kBase64Values[static_cast<unsigned char>(c)]; }

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// One UTF-8 sequence; a byte that starts no valid sequence stands for itself,
// which is never white space.
Decoded decode_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  std::size_t length = 1;
  char32_t code_point = lead;
  if (lead >= 0xC0 && lead < 0xE0) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    length = 3;
    code_point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead < 0xF8) {
    length = 4;
    code_point = lead & 0x07;
  } else {
    return {lead < 0x80 ? char32_t{lead} : char32_t{0xFFFD}, 1};
  }
  if (at + length > text.size()) return {0xFFFD, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t next = byte(at + i);
    if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
    code_point = (code_point << 6) | (next & 0x3F);
  }
  return {code_point, length};
}

// Length of the UTF-8 sequence that ends at `end` (exclusive), at least 1.
std::size_t sequence_length_before(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
  const Decoded decoded = decode_at(text, start);
  return start + decoded.length == end ? end - start : 1;
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool contains_unicode_white_space(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Decoded decoded = decode_at(text, at);
    if (is_unicode_white_space(decoded.code_point)) return true;
    at += decoded.length;
  }
  return false;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  while (!text.empty()) {
    const Decoded decoded = decode_at(text, 0);
    if (!is_unicode_white_space(decoded.code_point)) break;
    text.remove_prefix(decoded.length);
  }
  while (!text.empty()) {
    const std::size_t length = sequence_length_before(text, text.size());
    if (!is_unicode_white_space(decode_at(text, text.size() - length).code_point)) break;
    text.remove_suffix(length);
  }
  return text;
}

bool is_lower_hex_sha256(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::string> decode_standard_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    const int a = base64_value(text[at]);
    const int b = base64_value(text[at + 1]);
    if (a < 0 || b < 0) return std::nullopt;
    bytes += static_cast<char>((a << 2) | (b >> 4));
    if (last && text[at + 2] == '=') {
      if (text[at + 3] != '=' || (b & 0x0F) != 0) return std::nullopt;
      break;
    }
    const int c = base64_value(text[at + 2]);
    if (c < 0) return std::nullopt;
    bytes += static_cast<char>(((b & 0x0F) << 4) | (c >> 2));
    if (last && text[at + 3] == '=') {
      if ((c & 0x03) != 0) return std::nullopt;
      break;
    }
    const int d = base64_value(text[at + 3]);
    if (d < 0) return std::nullopt;
    bytes += static_cast<char>(((c & 0x03) << 6) | d);
  }
  return bytes;
}

std::string encode_standard_base64(std::string_view bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  const auto at = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    text += kBase64Alphabet[(group >> 18) & 63];
    text += kBase64Alphabet[(group >> 12) & 63];
    text += kBase64Alphabet[(group >> 6) & 63];
    text += kBase64Alphabet[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t group = at(i) << 16;
    text += kBase64Alphabet[(group >> 18) & 63];
    text += kBase64Alphabet[(group >> 12) & 63];
    text += "==";
  } else if (rest == 2) {
    const std::uint32_t group = (at(i) << 16) | (at(i + 1) << 8);
    text += kBase64Alphabet[(group >> 18) & 63];
    text += kBase64Alphabet[(group >> 12) & 63];
    text += kBase64Alphabet[(group >> 6) & 63];
    text += '=';
  }
  return text;
}

}  // namespace tarrow
