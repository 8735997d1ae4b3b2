/*
 * Tests the reading of minisign keys and signature files, the verification of messages against
 * them, and the lookup of a key ID and of the signed version. Reading and verifying are separate
 * steps: the texts are first parsed into a key and a signature, and verify_minisign then checks
 * the two against the message. The error tells which step refused, malformed coming from reading
 * and key_mismatch or bad_signature from verifying. Published vectors pin the format,
 * MinisignSigner signs the messages that get tampered with, and malformed files are put together
 * by hand.
 */
#include "core/update/minisign.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/shell/codec.hpp"
#include "core/update/updater_settings.hpp"
#include "minisign_signer.hpp"

namespace tarrow {
namespace {

using dev::MinisignForm;
using dev::MinisignSigner;

// The published vectors of minisign's own verifier: one key, and a prehashed
// and a legacy signature of the four bytes "test".
constexpr std::string_view kPublishedKeyFile =
    "untrusted comment: minisign public key E7620F1842B4E81F\n"
    "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3\n";
constexpr std::string_view kPublishedPrehashed =
    "untrusted comment: signature from minisign secret key\n"
    "RUQf6LRCGA9i559r3g7V1qNyJDApGip8MfqcadIgT9CuhV3EMhHoN1mGTkUidF/z7SrlQgXdy8ofjb7bNJJylDOocrCo8KLzZwo=\n"
    "trusted comment: timestamp:1556193335\tfile:test\n"
    "y/rUw2y8/hOUYjZU71eHp/Wo1KZ40fGy2VJEDl34XMJM+TX48Ss/17u3IvIfbVR1FkZZSNCisQbuQY+bHwhEBg==\n";
constexpr std::string_view kPublishedLegacy =
    "untrusted comment: signature from minisign secret key\n"
    "RWQf6LRCGA9i59SLOFxz6NxvASXDJeRtuZykwQepbDEGt87ig1BNpWaVWuNrm73YiIiJbq71Wi+dP9eKL8OC351vwIasSSbXxwA=\n"
    "trusted comment: timestamp:1555779966\tfile:test\n"
    "QtKMXWyYcwdpZAlPF7tE2ENJkRd1ujvKjlj1m9RtHTBnZPa5WKU5uWRs5GoP5M/VqE81QFuMKI5k/SfNQUaOAA==\n";
// The ID as its bytes lie in the key, which is the reverse of the hex number in the key file's
// comment: E7620F1842B4E81F starts here with 0x1F and ends with 0xE7.
constexpr MinisignKeyId kPublishedKeyId{0x1F, 0xE8, 0xB4, 0x42, 0x18, 0x0F, 0x62, 0xE7};

// Stops at the first step that fails and passes its error on. The key is read first, so a
// malformed key hides whatever is wrong with the signature.
std::expected<void, MinisignError> check(std::string_view key_text, std::string_view signature_text,
                                         std::string_view message) {
  const auto key = read_minisign_public_key(key_text);
  if (!key) return std::unexpected(key.error());
  const auto signature = read_minisign_signature(signature_text);
  if (!signature) return std::unexpected(signature.error());
  return verify_minisign(*key, *signature, message);
}

// Changes the first match only. Without a match the text comes back as it was, so a tampering case
// whose pattern no longer fits would verify and fail its test instead of passing unnoticed.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Expects text with bare line feeds: "a\nb" becomes "a\r\nb", but a "\r\n" already there would get
// a second carriage return.
std::string with_crlf(std::string_view text) {
  std::string out;
  for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

TEST(Minisign, published_vectors_verify_in_both_forms) {
  struct Case {
    std::string name;
    std::string key;
    std::string signature;
    std::string message;
    bool prehashed;
    std::string trusted_comment;
    std::optional<MinisignError> error;
  };
  const std::string key_base64 = encode_standard_base64(kPublishedKeyFile);
  // Key and signature texts may be the file itself or the base64 of the whole file, and the rows
  // mix the two freely. With Windows line breaks the trusted comment must come back without a
  // carriage return. The wrong messages differ little, "Test" in one letter and "test\n" in one
  // added byte, and still read well: they fail at verifying.
  const std::vector<Case> cases = {
      {"prehashed, file texts", std::string(kPublishedKeyFile), std::string(kPublishedPrehashed), "test", true,
       "timestamp:1556193335\tfile:test", std::nullopt},
      {"legacy, file texts", std::string(kPublishedKeyFile), std::string(kPublishedLegacy), "test", false,
       "timestamp:1555779966\tfile:test", std::nullopt},
      {"prehashed, base64 texts", key_base64, encode_standard_base64(kPublishedPrehashed), "test", true,
       "timestamp:1556193335\tfile:test", std::nullopt},
      {"legacy, Windows line breaks", with_crlf(kPublishedKeyFile), with_crlf(kPublishedLegacy), "test", false,
       "timestamp:1555779966\tfile:test", std::nullopt},
      {"prehashed, another message", key_base64, std::string(kPublishedPrehashed), "Test", true,
       "timestamp:1556193335\tfile:test", MinisignError::bad_signature},
      {"legacy, another message", key_base64, std::string(kPublishedLegacy), "test\n", false,
       "timestamp:1555779966\tfile:test", MinisignError::bad_signature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto key = read_minisign_public_key(c.key);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->key_id, kPublishedKeyId);
    const auto signature = read_minisign_signature(c.signature);
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->prehashed, c.prehashed);
    EXPECT_EQ(signature->key_id, kPublishedKeyId);
    EXPECT_EQ(signature->trusted_comment, c.trusted_comment);
    const auto verified = verify_minisign(*key, *signature, c.message);
    if (c.error) {
      // Must stop the test here, because error() may be called only on a result that holds no
      // value.
      ASSERT_FALSE(verified);
      EXPECT_EQ(verified.error(), *c.error);
    } else {
      EXPECT_TRUE(verified);
    }
  }
}

TEST(Minisign, verifies_the_message_the_trusted_comment_and_the_key) {
  const MinisignSigner signer;
  const MinisignSigner other;
  // Another key pair carrying signer's ID. It gets past the ID comparison, so only the signature
  // check can refuse it: bad_signature, where other's signature already ends in key_mismatch.
  const MinisignSigner impostor(signer.key_id());
  const std::string message = "#!/bin/sh\necho update\n";
  const std::string comment = dev::release_trusted_comment("tarrow-launcher-0.2.0.run", "0.2.0");
  // Kept as the file's text, in which replaced() can find the version; in the base64 form those
  // words wouldn't show.
  const std::string prehashed = signer.signature_file(message, comment);
  struct Case {
    std::string name;
    std::string signature;
    std::string message;
    std::optional<MinisignError> error;
  };
  // The relabelled row relies on how base64 packs the two algorithm bytes: "Ed" starts with RW and
  // "ED" with RU, and the third character is the same for both. Swapping those two letters
  // therefore changes the algorithm and leaves key ID and signature bytes alone. The empty message
  // is a valid one and must verify.
  const std::vector<Case> cases = {
      {"good prehashed", signer.signature_text(message, comment), message, std::nullopt},
      {"good legacy", signer.signature_text(message, comment, MinisignForm::legacy), message, std::nullopt},
      {"good, as the file's text", prehashed, message, std::nullopt},
      {"empty message", signer.signature_text("", comment), "", std::nullopt},
      {"tampered message", signer.signature_text(message, comment), message + " ", MinisignError::bad_signature},
      {"tampered legacy message", signer.signature_text(message, comment, MinisignForm::legacy), "#" + message,
       MinisignError::bad_signature},
      // Only the global signature covers the trusted comment, and with it the signed version.
      {"tampered trusted comment", replaced(prehashed, "version:0.2.0", "version:0.2.1"), message,
       MinisignError::bad_signature},
      {"a legacy signature relabelled prehashed",
       replaced(signer.signature_file(message, comment, MinisignForm::legacy), "RW", "RU"), message,
       MinisignError::bad_signature},
      {"another key's signature", other.signature_text(message, comment), message, MinisignError::key_mismatch},
      {"another key under the same key ID", impostor.signature_text(message, comment), message,
       MinisignError::bad_signature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto verified = check(signer.public_key_text(), c.signature, c.message);
    if (c.error) {
      ASSERT_FALSE(verified);
      EXPECT_EQ(verified.error(), *c.error);
    } else {
      EXPECT_TRUE(verified);
    }
  }
}

// A signature file from its parts: the line bytes are base64-encoded here.
std::string signature_file(std::string_view first, std::string_view signature_bytes, std::string_view comment_line,
                           std::string_view global_bytes) {
  // Puts together the four lines of a signature file: untrusted comment, signature line, trusted
  // comment, global signature. A well-formed signature line holds 2 algorithm bytes, 8 of key ID
  // and 64 of signature, 74 in all. The parts aren't checked, so callers can pass wrong ones.
  return std::string(first) + "\n" + encode_standard_base64(signature_bytes) + "\n" + std::string(comment_line) + "\n" +
         encode_standard_base64(global_bytes) + "\n";
}

TEST(Minisign, malformed_signatures_are_refused) {
  // Repeated letters are enough for the ID and the signatures, since reading checks the shape of a
  // file and not whether the signature is right. What counts is the lengths: 8 here and 64 below.
  const std::string key_id(8, 'k');
  const std::string bytes(64, 's');
  const std::string untrusted = "untrusted comment: signature";
  const std::string trusted = "trusted comment: version:0.2.0";
  struct Case {
    std::string name;
    std::string text;
  };
  // Apart from the plainly foreign texts, a row breaks one thing in a file that would otherwise
  // read. The short signature line has 73 bytes and the long one 75, where 74 are needed. A
  // missing trusted comment leaves three lines, and a fifth line is refused even though the four
  // before it are good.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"white space", " \n\t"},
      {"bad base64", "dW50cnVzdGVk!"},
      {"base64 of something else", encode_standard_base64("hello")},
      {"wrong algorithm", signature_file(untrusted, "Ex" + key_id + bytes, trusted, bytes)},
      {"key algorithm bytes only", signature_file(untrusted, "E", trusted, bytes)},
      {"short signature line", signature_file(untrusted, "ED" + key_id + bytes.substr(1), trusted, bytes)},
      {"long signature line", signature_file(untrusted, "ED" + key_id + bytes + "x", trusted, bytes)},
      {"short global signature", signature_file(untrusted, "ED" + key_id + bytes, trusted, bytes.substr(1))},
      {"signature line not base64", untrusted + "\nRUQ*\n" + trusted + "\n" + encode_standard_base64(bytes) + "\n"},
      {"missing trusted comment",
       untrusted + "\n" + encode_standard_base64("ED" + key_id + bytes) + "\n" + encode_standard_base64(bytes) + "\n"},
      {"trusted comment without its prefix", signature_file(untrusted, "ED" + key_id + bytes, "version:0.2.0", bytes)},
      {"untrusted comment without its prefix", signature_file("comment", "ED" + key_id + bytes, trusted, bytes)},
      {"a fifth line", signature_file(untrusted, "ED" + key_id + bytes, trusted, bytes) + "more\n"},
      {"not UTF-8", signature_file(untrusted + "\xff", "ED" + key_id + bytes, trusted, bytes)},
      {"a public key", std::string(kPublishedKeyFile)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reader takes a file's text and its base64 alike, so each fault must be refused in both
    // forms; wrapping must not hide it.
    for (const std::string& text : {c.text, encode_standard_base64(c.text)}) {
      const auto signature = read_minisign_signature(text);
      ASSERT_FALSE(signature);
      EXPECT_EQ(signature.error(), MinisignError::malformed);
    }
  }
  // The same parts, well formed, do read: the cases above fail for their own fault.
  EXPECT_TRUE(read_minisign_signature(signature_file(untrusted, "ED" + key_id + bytes, trusted, bytes)));
  // Signatures may carry either algorithm, "ED" for prehashed or "Ed" for legacy. The "Ex" row
  // above shows that the second byte is really looked at.
  EXPECT_TRUE(read_minisign_signature(signature_file(untrusted, "Ed" + key_id + bytes, trusted, bytes)));
}

TEST(Minisign, malformed_public_keys_are_refused) {
  // The 8 bytes of key ID and 32 of public key that follow the algorithm, which makes a key line
  // of 42 bytes.
  const std::string key_bytes = std::string(8, 'k') + std::string(32, 'p');
  const std::string untrusted = "untrusted comment: minisign public key";
  struct Case {
    std::string name;
    std::string text;
  };
  // A key is marked "Ed" even when its signatures are prehashed, so "ED" is refused here although
  // a signature may carry it. The key line alone is refused as well, because the comment line
  // before it is required.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"bad base64", "dW50cnVzdGVk="},
      {"the key line alone", "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3"},
      {"wrong algorithm", untrusted + "\n" + encode_standard_base64("ED" + key_bytes) + "\n"},
      {"short key line", untrusted + "\n" + encode_standard_base64("Ed" + key_bytes.substr(1)) + "\n"},
      {"long key line", untrusted + "\n" + encode_standard_base64("Ed" + key_bytes + "x") + "\n"},
      {"no comment line", encode_standard_base64("Ed" + key_bytes) + "\n"},
      {"a third line", untrusted + "\n" + encode_standard_base64("Ed" + key_bytes) + "\nmore\n"},
      {"a signature", std::string(kPublishedPrehashed)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& text : {c.text, encode_standard_base64(c.text)}) {
      const auto key = read_minisign_public_key(text);
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error(), MinisignError::malformed);
    }
  }
  // The control case: the same parts, well formed, do read, so the rows above are refused for what
  // was changed in them.
  EXPECT_TRUE(read_minisign_public_key(untrusted + "\n" + encode_standard_base64("Ed" + key_bytes) + "\n"));
}

TEST(Minisign, public_key_texts_are_the_base64_of_a_two_line_file) {
  const MinisignSigner signer;
  const std::string text = signer.public_key_text();
  // A file laid out like kPublishedKeyFile has a comment line of 56 bytes with its line feed, and
  // a key line of 56 base64 characters plus one, 113 bytes together. Base64 turns each started
  // group of 3 bytes into 4 characters: 38 groups, 152 characters.
  EXPECT_EQ(text.size(), 152u);
  const auto from_text = read_minisign_public_key(text);
  ASSERT_TRUE(from_text);
  EXPECT_EQ(from_text->key_id, signer.key_id());
  EXPECT_EQ(read_minisign_public_key(signer.public_key_file()), from_text);
  // White space around the base64 text is ignored, so a key pasted with a line break still reads.
  EXPECT_EQ(read_minisign_public_key("  " + text + "\n"), from_text);
  // Goes through the keys built into the launcher. Each must read as a full key, and the short way
  // to its ID must agree with the full reader.
  for (const std::string& key : update_public_keys()) {
    SCOPED_TRACE(key);
    const auto built_in = read_minisign_public_key(key);
    ASSERT_TRUE(built_in);
    EXPECT_EQ(minisign_key_id(key), built_in->key_id);
  }
}

TEST(Minisign, key_id_is_read_from_the_base64_form_only) {
  const MinisignSigner signer;
  // Inside this test the name hides the signature_file function above.
  const std::string signature_file = signer.signature_file("bytes", "version:1.0.0");
  struct Case {
    std::string name;
    std::string text;
    std::optional<MinisignKeyId> key_id;
  };
  // The ID sits in the same place in keys and signatures: decode the text, take its second line,
  // decode that, skip 2 bytes and take 8. "Ed12345678" therefore gives the characters 1 to 8,
  // while "Ed1234567" is one byte short and gives nothing. The first line needs no "untrusted
  // comment:" prefix here, unlike in the full readers.
  const std::vector<Case> cases = {
      {"public key", signer.public_key_text(), signer.key_id()},
      {"signature", encode_standard_base64(signature_file), signer.key_id()},
      {"published key", encode_standard_base64(kPublishedKeyFile), kPublishedKeyId},
      {"white space around", "\n " + signer.public_key_text() + " \t\n", signer.key_id()},
      {"Windows line breaks", encode_standard_base64(with_crlf(signature_file)), signer.key_id()},
      // Only the bytes after the algorithm's two count; what follows them does not.
      {"second line of exactly ten bytes", encode_standard_base64("comment\n" + encode_standard_base64("Ed12345678")),
       MinisignKeyId{'1', '2', '3', '4', '5', '6', '7', '8'}},
      {"second line of nine bytes", encode_standard_base64("comment\n" + encode_standard_base64("Ed1234567")),
       std::nullopt},
      {"second line not base64", encode_standard_base64("comment\nRWQ*\n"), std::nullopt},
      {"one line", encode_standard_base64("comment"), std::nullopt},
      {"the file's text", signature_file, std::nullopt},
      {"not base64", "RWQ!", std::nullopt},
      {"not UTF-8", encode_standard_base64("\xff\n" + encode_standard_base64("Ed12345678")), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(minisign_key_id(c.text), c.key_id);
  }
}

// Fields are separated by tabs, and one counts only if it starts with "version:". This is why
// "subversion:3" and "file:version:0.2.0" give nothing, and why a space before "version:" makes it
// part of the timestamp field.
TEST(Minisign, signed_version_is_the_version_field_of_the_trusted_comment) {
  struct Case {
    std::string name;
    std::string comment;
    // An empty string and nullopt mean different things: "version:" with nothing after it is a
    // field that is present but empty, while nullopt means there is no such field.
    std::optional<std::string> version;
  };
  const std::vector<Case> cases = {
      {"release comment", "timestamp:1767139200\tfile:tarrow-launcher-0.2.0.run\tversion:0.2.0", "0.2.0"},
      {"version alone", "version:0.2.0", "0.2.0"},
      {"version first", "version:0.2.0\ttimestamp:1", "0.2.0"},
      {"pre-release kept as signed", "version:0.2.0-beta.1", "0.2.0-beta.1"},
      {"empty version", "timestamp:1\tversion:", ""},
      {"no version field", "timestamp:1556193335\tfile:test", std::nullopt},
      {"empty comment", "", std::nullopt},
      {"separated by a space, not a tab", "timestamp:1 version:0.2.0", std::nullopt},
      {"version inside another field", "file:version:0.2.0", std::nullopt},
      {"another name ending in version", "subversion:3\tfile:x", std::nullopt},
      {"name without its colon", "version 0.2.0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The text after the colon is returned as it stands, so a pre-release suffix such as "-beta.1"
    // stays on and an empty version isn't turned into an error.
    EXPECT_EQ(signed_version(c.comment), c.version);
  }
}

}  // namespace
}  // namespace tarrow
