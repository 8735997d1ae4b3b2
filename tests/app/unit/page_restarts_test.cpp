#include "app/shell/page_restarts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarrow {
namespace {

using std::chrono::seconds;

TEST(PageRestarts, gives_up_only_on_an_end_soon_after_the_previous_one) {
  struct Case {
    std::string name;
    PageRestarts::Clock::duration window;
    std::vector<seconds> ends;  // each end, counted from one start
    std::vector<PageRecovery> expected;
  };
  constexpr auto reload = PageRecovery::reload;
  constexpr auto give_up = PageRecovery::give_up;
  const std::vector<Case> cases{
      {"a first end", kPageRestartWindow, {seconds(0)}, {reload}},
      {"a second end soon after", kPageRestartWindow, {seconds(0), seconds(3)}, {reload, give_up}},
      {"a second end once the window has passed", kPageRestartWindow, {seconds(0), seconds(10)}, {reload, reload}},
      {"the window counts from the last end, not the first",
       kPageRestartWindow,
       {seconds(0), seconds(15), seconds(20)},
       {reload, reload, give_up}},
      {"a shortened window", seconds(1), {seconds(0), seconds(2), seconds(2)}, {reload, reload, give_up}},
  };
  const auto start = PageRestarts::Clock::now();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageRestarts restarts(c.window);
    std::vector<PageRecovery> decided;
    for (const seconds end : c.ends) decided.push_back(restarts.on_web_process_end(start + end));
    EXPECT_EQ(decided, c.expected);
  }
}

}  // namespace
}  // namespace tarrow
