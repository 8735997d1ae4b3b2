#include "core/shell/opened_pages.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace tarrow {
namespace {

TEST(OpenedPages, only_a_launcher_with_a_window_opens_pages_and_a_headless_one_records_them) {
  struct Case {
    std::string name;
    bool headless;
    bool with_opened_pages_file;
    bool opener_succeeds;
    bool expected_opened;
    int expected_opener_calls;
    std::string expected_file;
  };
  const std::vector<Case> cases = {
      {"with a window the opener decides", false, true, true, true, 1, "earlier\n"},
      {"with a window a failing opener fails", false, true, false, false, 1, "earlier\n"},
      {"headless records the page as a line", true, true, false, true, 0, "earlier\nhttps://x.test/a b\n"},
      {"headless without the file fails", true, false, true, false, 0, "earlier\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const auto file = folder.path() / "opened-pages.txt";
    { std::ofstream(file) << "earlier\n"; }
    Settings settings;
    settings.headless = c.headless;
    if (c.with_opened_pages_file) settings.opened_pages = file;
    int opener_calls = 0;
    const bool opened = open_or_record_page(settings, "https://x.test/a b", [&] {
      ++opener_calls;
      return c.opener_succeeds;
    });
    EXPECT_EQ(opened, c.expected_opened);
    EXPECT_EQ(opener_calls, c.expected_opener_calls);
    EXPECT_EQ(read_text(file), c.expected_file);
  }
}

}  // namespace
}  // namespace tarrow
