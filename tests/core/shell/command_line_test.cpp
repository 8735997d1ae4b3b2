#include "core/shell/command_line.hpp"

#include <gtest/gtest.h>

#include "core/shell/server_list_key.hpp"

namespace tarrow {
namespace {

TEST(FirstCommandArgument, takes_the_quoted_or_bare_first_argument) {
  struct Case {
    std::string name;
    std::string line;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases{
      {"quoted path and link", "\"/opt/tarrow launcher/run\" \"%u\"", "/opt/tarrow launcher/run"},
      {"bare path", "/usr/bin/tarrow %u", "/usr/bin/tarrow"},
      {"leading white space of any kind", " \t\u3000/usr/bin/tarrow", "/usr/bin/tarrow"},
      {"unicode space ends a bare argument", "/a\u00a0b", "/a"},
      {"unclosed quote runs to the end", "\"/opt/a b", "/opt/a b"},
      {"white space only", "  \t ", std::nullopt},
      {"empty quoted argument", "\"\" %u", std::nullopt},
      {"empty", "", std::nullopt},
      {"exec escapes inside quotes", R"("/opt/\"odd\" \$name\\x 100%%" %u)", R"(/opt/"odd" $name\x 100%)"},
      {"a doubled percent in a bare argument", "/opt/100%%/run %u", "/opt/100%/run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(first_command_argument(c.line), c.expected);
  }
}

TEST(FirstCommandArgument, reads_back_every_path_the_exec_line_was_written_with) {
  for (std::string path : {"/usr/bin/tarrow", "/opt/with space/x", "/odd/\"quote\"/`tick`/$dollar/back\\slash/100%",
                           "/opt/100%/x", "/opt/no\u00a0break"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(first_command_argument(quote_exec_argument(path) + " %u"), path);
    EXPECT_EQ(first_command_argument(exec_argument(path) + " %u"), path);
  }
}

TEST(ExecArgument, is_bare_unless_a_character_needs_the_quotes) {
  EXPECT_EQ(exec_argument("/opt/tarrow-1.2_x+y@z,=:%/run"), "/opt/tarrow-1.2_x+y@z,=:%%/run");
  // Each character the desktop-entry rules reserve, and white space the
  // first-argument reading ends a bare word at.
  for (std::string_view reserved : {" ", "\t", "\n", "\"", "'", "\\", ">", "<", "~",      "|",     "&",
                                    ";", "$",  "*",  "?",  "#", "(",  ")", "`", "\u00a0", "\u3000"}) {
    const std::string path = "/opt/a" + std::string(reserved) + "b";
    SCOPED_TRACE(path);
    EXPECT_TRUE(exec_argument(path).starts_with('"'));
  }
}

TEST(ServerListKey, accepts_only_the_der_form_of_an_ed25519_key) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<ServerListKeyError> error;
  };
  const std::vector<Case> cases{
      {"the built-in form", "MCowBQYDK2VwAyEAZl6jYM8G9f8dS1nCBaQt0PyH+ehfZygRx9qm6valGpI=", std::nullopt},
      {"surrounded by white space", "\n MCowBQYDK2VwAyEAZl6jYM8G9f8dS1nCBaQt0PyH+ehfZygRx9qm6valGpI=\t", std::nullopt},
      {"43 bytes", "MCowBQYDK2VwAyEAZl6jYM8G9f8dS1nCBaQt0PyH+ehfZygRx9qm6valGg==", ServerListKeyError::wrong_length},
      {"45 bytes", "MCowBQYDK2VwAyEAZl6jYM8G9f8dS1nCBaQt0PyH+ehfZygRx9qm6valGpIA", ServerListKeyError::wrong_length},
      {"another prefix",
       "MCowBQYDK2VwcSEAZl6jYM8G9f8dS1nCBaQt0PyH+ehfZygRx9qm6valGpI=", ServerListKeyError::wrong_prefix},
      {"missing padding", "MCowBQYDK2VwAyEAZl6jYM8G9f8dS1nCBaQt0PyH+ehfZygRx9qm6valGpI",
       ServerListKeyError::not_base64},
      {"url-safe alphabet",
       "MCowBQYDK2VwAyEAZl6jYM8G9f8dS1nCBaQt0PyH-ehfZygRx9qm6valGpI=", ServerListKeyError::not_base64},
      {"white space inside",
       "MCowBQYDK2VwAyEAZl6jYM8G9f8dS1nC BaQt0PyH+ehfZygRx9qm6valGpI=", ServerListKeyError::not_base64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto key = decode_server_list_key(c.text);
    if (c.error) {
      ASSERT_FALSE(key.has_value());
      EXPECT_EQ(key.error(), *c.error);
    } else {
      ASSERT_TRUE(key.has_value());
      EXPECT_EQ((*key)[0], 0x66);
      EXPECT_EQ((*key)[31], 0x92);
    }
  }
}

}  // namespace
}  // namespace tarrow
