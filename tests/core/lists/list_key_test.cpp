#include "core/lists/list_key.hpp"

#include <gtest/gtest.h>

#include "api_server.hpp"
#include "build_settings.hpp"
#include "core/lists/list_text.hpp"

namespace tarrow {
namespace {

using dev::ListSigner;

std::string der_with(std::string prefix, std::size_t key_bytes) {
  return encode_standard_base64(prefix + std::string(key_bytes, '\x07'));
}

const std::string kPrefix("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);

struct KeyCase {
  std::string name;
  std::string text;
  bool ok;
};

TEST(ListKey, takes_only_the_trimmed_base64_of_an_ed25519_public_key) {
  const ListSigner signer;
  const std::vector<KeyCase> cases = {
      {"the signer's key", signer.public_key_text(), true},
      {"white space around it", " \n\t" + signer.public_key_text() + "\r\n ", true},
      {"Unicode white space around it", "\u3000" + signer.public_key_text() + "\u00a0", true},
      {"the built-in key", std::string(build::kListKey), true},
      {"43 bytes", der_with(kPrefix, 31), false},
      {"45 bytes", der_with(kPrefix, 33), false},
      {"44 bytes with another prefix", der_with(std::string(12, '\x30'), 32), false},
      {"the key without its padding",
       [&] {
         std::string text = signer.public_key_text();
         while (text.ends_with('=')) text.pop_back();
         return text;
       }(),
       false},
      {"white space inside",
       [&] {
         std::string text = signer.public_key_text();
         text.insert(10, " ");
         return text;
       }(),
       false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = ListKey::from_text(c.text);
    ASSERT_EQ(key.has_value(), c.ok);
    if (!key) {
      EXPECT_EQ(key.error().kind, ListsSetupError::bad_list_key);
      EXPECT_EQ(key.error().text, "the server list key isn't one");
    }
  }
}

TEST(ListKey, verifies_exactly_the_signed_bytes) {
  const ListSigner signer;
  const ListSigner stranger;
  const auto key = ListKey::from_text(signer.public_key_text()).value();
  const std::string message = R"({"server":"tarrow-ember"})";
  const std::string signature = signer.sign(message);
  EXPECT_TRUE(key.verify(message, signature));
  EXPECT_FALSE(key.verify(message + " ", signature));
  EXPECT_FALSE(key.verify(message, stranger.sign(message)));
  EXPECT_FALSE(key.verify(message, signature.substr(0, 63)));
  EXPECT_FALSE(key.verify(message, signature + "x"));
  EXPECT_FALSE(key.verify(message, std::string(64, '\0')));
}

}  // namespace
}  // namespace tarrow
