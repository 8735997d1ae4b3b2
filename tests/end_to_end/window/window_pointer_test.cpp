// The real launcher window under the test's X server, driven as a user drives
// it: the pointer moved and pressed, and keys pressed, through X. What lies
// under the pointer there is what the window system puts there, native
// tooltip windows among them, not what a script's click would reach.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "end_to_end/install/installs_fixture.hpp"
#include "support/x11_windows.hpp"
#include "support/x_input.hpp"

namespace tarrow {
namespace {

// Longer than the toolkit's and the page's hover delays, so that a tooltip
// would be up before the press.
constexpr auto kRest = std::chrono::milliseconds(1200);

class TheRealWindow : public InstallsThroughTheLauncher {
 protected:
  // Signs in with the window unmapped (the sign-in page goes to the
  // opened-pages file, not a browser), then starts again with it shown,
  // signed in from the stored login.
  void start_shown_and_signed_in() {
    start_and_sign_in();
    stop_launcher();
    environment["TARROW_LAUNCHER_HEADLESS"] = "0";
    restart_signed_in();
    ASSERT_TRUE(eventually([&] { return window_origin(launcher->pid()).has_value(); }));
  }

  // The centre of the first element matching `css` in root-window pixels.
  std::optional<std::pair<int, int>> screen_centre(const std::string& css) {
    // Rectangles and the viewport may be counted in different pixels under the
    // page's zoom: the window column fills the viewport and gives the ratio.
    const auto centre = driver->execute(
        "const e = document.querySelector(arguments[0]); if (!e) return null;"
        "const r = e.getBoundingClientRect();"
        "const scale = innerWidth / document.querySelector('.frame').getBoundingClientRect().width;"
        "return [(r.left + r.width / 2) * scale * devicePixelRatio, (r.top + r.height / 2) * scale * devicePixelRatio];",
        nlohmann::json::array({css}));
    const auto origin = window_origin(launcher->pid());
    if (!centre || !centre->is_array() || !origin) return std::nullopt;
    return std::pair{origin->first + static_cast<int>((*centre)[0].get<double>()),
                     origin->second + static_cast<int>((*centre)[1].get<double>())};
  }

  // Glides the pointer through X onto the element's centre, in a few steps
  // as a hand moves it, and checks the page saw it arrive there.
  bool point_at(const std::string& css) {
    const auto at = screen_centre(css);
    if (!at) return false;
    for (int step = 3; step >= 0; --step) {
      if (!move_pointer(at->first - 4 * step, at->second - step)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return eventually([&] { return page_says("return !!document.querySelector(arguments[0] + ':hover')", css); },
                      std::chrono::seconds(5));
  }

  bool page_says(const std::string& script, const std::string& argument = "") {
    return driver->execute(script, nlohmann::json::array({argument})).value_or(false) == true;
  }
};

TEST_F(TheRealWindow, the_first_press_on_sign_out_after_the_account_button_rested_under_the_pointer_signs_out) {
  start_shown_and_signed_in();
  ASSERT_TRUE(point_at(".account-button"));
  std::this_thread::sleep_for(kRest);
  EXPECT_TRUE(
      page_says("const tip = document.querySelector('[role=\"tooltip\"]');"
                "return !!tip && getComputedStyle(tip).visibility === 'visible' && tip.innerText === 'Account'"));
  EXPECT_EQ(popup_windows(launcher->pid()).size(), 0u) << "a native tooltip is up";
  ASSERT_TRUE(click_pointer());
  ASSERT_TRUE(eventually([&] { return page_says("return !!document.querySelector('[role=\"menuitem\"]')"); }));

  ASSERT_TRUE(point_at("[role='menuitem']"));
  const auto item = screen_centre("[role='menuitem']");
  ASSERT_TRUE(item);
  for (const ScreenRect& popup : popup_windows(launcher->pid())) {
    EXPECT_FALSE(popup.contains(item->first, item->second))
        << "a native window of " << popup.width << "x" << popup.height << " lies over the menu item";
  }
  ASSERT_TRUE(click_pointer());
  EXPECT_TRUE(
      wait_for_log_line(folders.log(), "sign-in: signed out and forgot the stored login", std::chrono::seconds(5)))
      << "the first press on the menu item did not sign out";
  EXPECT_TRUE(wait_for_sign_in_screen("signedOut"));
}

}  // namespace
}  // namespace tarrow
