#include "core/shell/text.hpp"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

TEST(Text, invalid_utf8_sequences_become_one_replacement_each) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string text;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "abc", "abc"},
      {"valid multibyte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80z", "a" + r + "z"},
      {"encoded surrogate", "\xED\xA0\x80", r + r + r},
      {"truncated sequence", "\xE2\x82", r},
      {"truncated then ascii", "\xF0\x9F\x98z", r + "z"},
      {"overlong", "\xC0\xAF", r + r},
      {"beyond unicode", "\xF4\x90\x80\x80", r + r + r + r},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_lossy(c.bytes), c.text);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.text);
  }
}

TEST(Text, upper_case_mapping_is_full) {
  EXPECT_EQ(to_upper_full("straße"), "STRASSE");
  EXPECT_EQ(to_upper_full("éa"), "ÉA");
  EXPECT_EQ(to_upper_full("ﬁ"), "FI");
}

}  // namespace
}  // namespace tarrow

namespace tarrow {
namespace {

TEST(Text, percent_decoding_keeps_bad_escapes_and_reads_plus_by_context) {
  struct Case {
    std::string name;
    std::string text;
    PlusSign plus;
    std::string decoded;
  };
  const Case cases[] = {
      {"escapes", "a%20b%2Fc", PlusSign::literal, "a b/c"}, {"escape at the very end", "x%41", PlusSign::literal, "xA"},
      {"cut-off escape", "x%4", PlusSign::literal, "x%4"},  {"not hexadecimal", "%zz%", PlusSign::literal, "%zz%"},
      {"plus in a path", "a+b", PlusSign::literal, "a+b"},  {"plus in a form", "a+b%2B", PlusSign::space, "a b+"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(percent_decode(c.text, c.plus), c.decoded);
  }
}

}  // namespace
}  // namespace tarrow
