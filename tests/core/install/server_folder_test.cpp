#include "core/install/server_folder.hpp"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

TEST(ServerFolder, only_lower_case_letters_digits_and_dashes_get_paths) {
  for (std::string name : {"alpha-2", "0", "a"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(server_folder("/d", name).has_value());
  }
  for (std::string name : {"Alpha", "alpha_2", "alpha.2", "a b", "", "..", "a/b", "\xc3\xa9"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(server_folder("/d", name).has_value());
  }
}

TEST(ServerFolder, staging_and_record_lie_beside_the_client_folder) {
  const auto paths = server_folder("/home/u/.local/share/Greywick/Tarrow", "alpha");
  ASSERT_TRUE(paths.has_value());
  EXPECT_EQ(paths->folder, "/home/u/.local/share/Greywick/Tarrow/servers/alpha");
  EXPECT_EQ(paths->staging, "/home/u/.local/share/Greywick/Tarrow/servers/alpha.download");
  EXPECT_EQ(paths->record, "/home/u/.local/share/Greywick/Tarrow/servers/alpha.installed.json");
}

}  // namespace
}  // namespace tarrow
