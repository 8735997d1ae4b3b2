#include "core/update/update_version.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarrow {
namespace {

TEST(UpdateVersion, only_a_greater_plain_number_triple_is_newer) {
  struct Case {
    std::string name;
    std::string current;
    std::string offered;
    bool newer;
  };
  const std::vector<Case> cases{
      {"a pre-release of a greater version", "0.1.437", "0.2.0-beta.1", false},
      {"a build suffix on a greater version", "0.1.437", "0.2.0+build.5", false},
      {"the same version", "0.1.437", "0.1.437", false},
      {"a lower patch", "0.1.437", "0.1.436", false},
      {"a lower minor with a greater patch", "0.2.0", "0.1.999", false},
      {"a greater patch", "0.1.437", "0.1.438", true},
      {"a greater minor beats a lower patch", "0.1.437", "0.2.0", true},
      {"a greater major beats lower minor and patch", "0.9.99", "1.0.0", true},
      {"compared as numbers, not text", "0.9.0", "0.10.0", true},
      {"the largest 64-bit part", "0.1.437", "18446744073709551615.0.0", true},
      {"a part past 64 bits", "0.1.437", "18446744073709551616.0.0", false},
      {"a current part past 64 bits", "18446744073709551616.0.0", "1.0.0", false},
      {"a letter in a part", "0.1.437", "0.2a.0", false},
      {"a sign in a part", "0.1.437", "0.+2.0", false},
      {"an empty part", "0.1.437", "0..1", false},
      {"two parts", "0.1.437", "0.2", false},
      {"four parts", "0.1.437", "0.2.0.1", false},
      {"white space", "0.1.437", " 0.2.0", false},
      {"empty", "0.1.437", "", false},
      {"a current version that is no triple", "0.1.437-dev", "0.2.0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(update_version_newer(c.current, c.offered), c.newer);
  }
}

TEST(UpdateVersion, semantic_versions_are_told_from_other_texts) {
  struct Case {
    std::string text;
    bool semantic;
  };
  const std::vector<Case> cases{
      {"0.2.0", true},
      {"0.2.0-beta.1", true},
      {"0.2.0-rc-1+build.007", true},
      {"1.0.0+20260101", true},
      {"0.02.0", false},
      {"0.2.0-beta.01", false},
      {"0.2.0-", false},
      {"0.2.0+", false},
      {"0.2.0-beta..1", false},
      {"0.2.0-be_ta", false},
      {"v0.2.0", false},
      {"0.2", false},
      {"18446744073709551616.0.0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_semantic_version(c.text), c.semantic);
  }
}

}  // namespace
}  // namespace tarrow
