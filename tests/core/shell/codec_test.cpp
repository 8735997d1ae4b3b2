#include "core/shell/codec.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace tarrow {
namespace {

TEST(Base64, decoding_is_strict_and_each_byte_string_has_one_text) {
  struct Case {
    std::string name;
    Base64Form form;
    std::string text;
    std::optional<std::string> bytes;  // nullopt: refused
  };
  const Case cases[] = {
      {"standard: empty", kStandardBase64, "", ""},
      {"standard: one byte", kStandardBase64, "QQ==", "A"},
      {"standard: two bytes", kStandardBase64, "QUI=", "AB"},
      {"standard: three bytes", kStandardBase64, "QUJD", "ABC"},
      {"standard: four bytes", kStandardBase64, "QUJDRA==", "ABCD"},
      {"standard: three bytes, a word", kStandardBase64, "TWFu", "Man"},
      {"standard: two bytes, a word", kStandardBase64, "TWE=", "Ma"},
      {"standard: one byte, a word", kStandardBase64, "TQ==", "M"},
      {"standard: the alphabet's last two", kStandardBase64, "+/+/", "\xfb\xff\xbf"},
      {"standard: padding missing after two", kStandardBase64, "QQ", std::nullopt},
      {"standard: padding missing after three", kStandardBase64, "QUI", std::nullopt},
      {"standard: stray bits before two =", kStandardBase64, "QR==", std::nullopt},
      {"standard: stray bits before one =", kStandardBase64, "QUJ=", std::nullopt},
      {"standard: stray bits, a word, two =", kStandardBase64, "TR==", std::nullopt},
      {"standard: stray bits, a word, one =", kStandardBase64, "TWF=", std::nullopt},
      {"standard: three =", kStandardBase64, "Q===", std::nullopt},
      {"standard: only =", kStandardBase64, "====", std::nullopt},
      {"standard: = inside the last group", kStandardBase64, "T=E=", std::nullopt},
      {"standard: a padded group before another", kStandardBase64, "QQ==QQ==", std::nullopt},
      {"standard: padding before more text", kStandardBase64, "TQ==TWFu", std::nullopt},
      {"standard: the URL alphabet", kStandardBase64, "-_-_", std::nullopt},
      {"standard: a space", kStandardBase64, "QU D", std::nullopt},
      {"standard: a line feed", kStandardBase64, "QUJD\n", std::nullopt},
      {"url: empty", kBase64Url, "", ""},
      {"url: one byte", kBase64Url, "QQ", "A"},
      {"url: two bytes", kBase64Url, "QUI", "AB"},
      {"url: the alphabet's last two", kBase64Url, "-_8", "\xFB\xFF"},
      {"url: stray low bits", kBase64Url, "QR", std::nullopt},
      {"url: padding", kBase64Url, "QQ==", std::nullopt},
      {"url: the standard alphabet", kBase64Url, "+/8", std::nullopt},
      {"url: one character left over", kBase64Url, "QUJDR", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_base64(c.text, c.form), c.bytes);
    if (c.bytes) {
      EXPECT_EQ(encode_base64(*c.bytes, c.form), c.text);
    }
  }
}

TEST(Base64, the_named_forms_are_the_standard_padded_and_the_url_unpadded) {
  EXPECT_EQ(encode_standard_base64("\xFB\xFF"), "+/8=");
  EXPECT_EQ(decode_standard_base64("+/8="), "\xFB\xFF");
  const std::array<unsigned char, 2> bytes{0xFB, 0xFF};
  EXPECT_EQ(base64url_encode(bytes), "-_8");
  EXPECT_EQ(base64url_decode("-_8"), "\xFB\xFF");
}

TEST(Hex, lower_case_digits_two_a_byte) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::string> bytes;  // nullopt: refused
    bool only_lower_hex_digits;
  };
  const Case cases[] = {
      {"empty", "", "", true},
      {"every digit", "0123456789abcdef", "\x01\x23\x45\x67\x89\xab\xcd\xef", true},
      {"zero and high bytes", "00ff80", std::string("\x00\xff\x80", 3), true},
      {"odd length", "abc", std::nullopt, true},
      {"upper case", "AB", std::nullopt, false},
      {"not a digit", "0g", std::nullopt, false},
      {"a space", "a b ", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_lower_hex(c.text), c.bytes);
    EXPECT_EQ(is_lower_hex(c.text), c.only_lower_hex_digits);
    if (c.bytes) {
      EXPECT_EQ(encode_hex(*c.bytes), c.text);
    }
  }
}

TEST(Sha256, the_digest_of_pieces_is_the_digest_of_the_whole) {
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    std::string expected_hex;
  };
  const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::string kMillionA = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
  const Case cases[] = {
      {"nothing given", {}, kEmpty},
      {"one empty piece", {""}, kEmpty},
      {"abc at once", {"abc"}, kAbc},
      {"abc a byte at a time", {"a", "b", "c"}, kAbc},
      {"abc with empty pieces between", {"", "a", "", "bc", ""}, kAbc},
      {"a million a, split across blocks", std::vector<std::string>(1000, std::string(1000, 'a')), kMillionA},
      {"a million a, uneven pieces",
       {std::string(63, 'a'), std::string(65, 'a'), std::string(999'872, 'a')},
       kMillionA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sha256 incremental;
    std::string whole;
    for (const std::string& piece : c.pieces) {
      incremental.update(piece);
      whole += piece;
    }
    EXPECT_EQ(encode_hex(incremental.finish()), c.expected_hex);
    EXPECT_EQ(encode_hex(sha256(whole)), c.expected_hex);
  }
}

TEST(SystemRandomBytes, fills_the_buffer_with_new_bytes_each_time) {
  std::array<unsigned char, 32> first{};
  std::array<unsigned char, 32> second{};
  ASSERT_TRUE(system_random_bytes(first));
  ASSERT_TRUE(system_random_bytes(second));
  EXPECT_NE(first, second);
  EXPECT_NE(first, (std::array<unsigned char, 32>{}));
  EXPECT_TRUE(system_random_bytes({}));
}

}  // namespace
}  // namespace tarrow
