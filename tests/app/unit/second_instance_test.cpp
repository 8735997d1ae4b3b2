#include "app/setup/second_instance.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarrow {
namespace {

TEST(SecondInstanceLink, is_the_first_argument_after_the_program_path_with_the_prefix_in_any_case) {
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::optional<std::string> link;
  };
  const std::vector<Case> cases{
      {"only the program path", {"/opt/tarrow-launcher"}, std::nullopt},
      {"no arguments at all", {}, std::nullopt},
      {"a sign-in link", {"/p", "greywick-tarrow://signin?code=c"}, "greywick-tarrow://signin?code=c"},
      {"the prefix in mixed case, kept as it came", {"/p", "GreyWick-TARROW:x"}, "GreyWick-TARROW:x"},
      {"exactly the prefix", {"/p", "greywick-tarrow:"}, "greywick-tarrow:"},
      {"after an argument that is no link", {"/p", "--x", "greywick-tarrow:y"}, "greywick-tarrow:y"},
      {"two links: the first wins", {"/p", "greywick-tarrow:1", "greywick-tarrow:2"}, "greywick-tarrow:1"},
      {"the scheme without its colon", {"/p", "greywick-tarrow"}, std::nullopt},
      {"a shorter argument", {"/p", "grey"}, std::nullopt},
      {"a program path with the prefix", {"greywick-tarrow:/bin/x"}, std::nullopt},
      {"only the letters ignore case", {"/p", "greywick_tarrow:x"}, std::nullopt},
      {"a look-alike colon", {"/p", "greywick-tarrow;x"}, std::nullopt},
      {"the prefix later in the argument", {"/p", "x greywick-tarrow:y"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_link(c.arguments), c.link);
  }
}

}  // namespace
}  // namespace tarrow
