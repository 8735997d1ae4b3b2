// End-to-end tests of the real launcher whose web process dies: the test ends
// the launcher's WebKitWebProcess with SIGKILL, as a crash would end it.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "support/launcher_process.hpp"
#include "support/process_tree.hpp"
#include "support/webdriver.hpp"
#include "support/x11_windows.hpp"

namespace tarrow {
namespace {

const std::filesystem::path kLauncher = TARROW_LAUNCHER_PATH;
constexpr std::string_view kReloadedLine = "the page's web process crashed; reloading the page";
constexpr std::string_view kStoppedLine =
    "the page's web process crashed again; the window shows that it stopped working";

std::size_t count_of(const std::string& text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

class DeadWebProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display: run under xvfb-run";
    environment_ = folders_.environment();
    environment_["TARROW_LAUNCHER_DEBUG_PORT"] = std::to_string(port_);
  }

  void TearDown() override {
    if (HasFailure() && launcher_) {
      std::cerr << "launcher log:\n"
                << read_text(folders_.log()) << "launcher standard error:\n"
                << launcher_->standard_error();
    }
  }

  void start(const ProcessEnvironment& extra) {
    ProcessEnvironment environment = environment_;
    for (const auto& [name, value] : extra) environment[name] = value;
    launcher_ = std::make_unique<LauncherProcess>(kLauncher, environment);
    ASSERT_TRUE(wait_for_log_line(folders_.log(), "page open to scripts on debug port " + std::to_string(port_)));
    driver_ = std::make_unique<WebDriver>(port_);
    ASSERT_TRUE(driver_->open_session());
    ASSERT_TRUE(driver_->wait_for_bridge());
  }

  // The launcher's live web processes, leaving out those this test ended.
  std::vector<pid_t> web_processes() const {
    std::vector<pid_t> running = descendants_running(launcher_->pid(), "WebKitWebProcess");
    std::erase_if(running, [&](pid_t pid) { return std::ranges::find(killed_, pid) != killed_.end(); });
    return running;
  }

  // Ends the page's web process by its own id, as a crash would.
  void kill_the_web_process() {
    std::vector<pid_t> running;
    ASSERT_TRUE(eventually([&] { return (running = web_processes()).size() == 1; }))
        << running.size() << " web processes";
    ASSERT_EQ(::kill(running[0], SIGKILL), 0);
    killed_.push_back(running[0]);
  }

  void follow_the_reloaded_page() {
    ASSERT_TRUE(driver_->reopen_session());
    ASSERT_TRUE(driver_->wait_for_bridge());
  }

  // The screen the page itself shows; only views and their events change it.
  std::string shown_sign_in_screen() {
    const auto screen = driver_->execute(
        "const card = document.querySelector('section[data-screen]'); return card ? card.dataset.screen : ''");
    return screen && screen->is_string() ? screen->get<std::string>() : std::string();
  }

  [[nodiscard]] std::size_t log_count(std::string_view line) const {
    return count_of(read_text(folders_.log()), std::string(line) + "\n");
  }

  LauncherFolders folders_;
  const int port_ = free_loopback_port();
  ProcessEnvironment environment_;
  std::unique_ptr<LauncherProcess> launcher_;
  std::unique_ptr<WebDriver> driver_;
  std::vector<pid_t> killed_;
};

TEST_F(DeadWebProcess, a_crashed_web_process_is_logged_and_the_page_is_loaded_again_and_answers) {
  start({{"TARROW_LAUNCHER_HEADLESS", "0"}});
  ASSERT_EQ(driver_->execute("window.beforeTheCrash = true; return true").value_or(nullptr), true);
  kill_the_web_process();
  ASSERT_TRUE(wait_for_log_line(folders_.log(), kReloadedLine));
  follow_the_reloaded_page();

  // A new document, whose title the page sets once the shell view it asked
  // the bridge for has come back.
  EXPECT_TRUE(eventually([&] {
    return driver_->execute("return [window.beforeTheCrash === undefined, document.title]").value_or(nullptr) ==
           nlohmann::json::array({true, "Tarrow Launcher"});
  }));
  EXPECT_EQ(driver_->get("/url").value_or(""), "tarrow://localhost/index.html");
  EXPECT_EQ(driver_->invoke("shell")[0], "ok");
  EXPECT_EQ(web_processes().size(), 1u);
  EXPECT_EQ(log_count(kReloadedLine), 1u);
  EXPECT_TRUE(launcher_->running());
}

TEST_F(DeadWebProcess, sign_in_events_reach_the_reloaded_page_only_through_its_own_listeners) {
  // Hidden, so that sign_in writes the address to a file instead of opening
  // a browser.
  start({{"TARROW_LAUNCHER_OPENED_PAGES", (folders_.root() / "opened-pages.txt").string()}});
  // A listener of the page that dies: the next page numbers its callbacks
  // from 1 again, so its callback of this number is not this listener.
  const auto dead_handler = driver_->execute_async(
      "const done = arguments[arguments.length - 1];"
      "const handler = window.__LAUNCHER__.registerCallback(() => {});"
      "window.__LAUNCHER__.invoke('plugin:event|listen', {event: 'signin', target: {kind: 'Any'}, handler})"
      "  .then(() => done(handler), () => done(null));");
  ASSERT_TRUE(dead_handler && dead_handler->is_number_unsigned());
  kill_the_web_process();
  ASSERT_TRUE(wait_for_log_line(folders_.log(), kReloadedLine));
  follow_the_reloaded_page();
  ASSERT_TRUE(eventually([&] { return shown_sign_in_screen() == "signedOut"; }));
  // Callbacks that listen to nothing, up to the dead listener's number.
  const auto last_stray = driver_->execute(
      "window.strayCalls = 0; let id = 0;"
      "while (id < arguments[0]) id = window.__LAUNCHER__.registerCallback(() => ++window.strayCalls);"
      "return id",
      nlohmann::json::array({*dead_handler}));
  ASSERT_EQ(last_stray.value_or(nullptr), *dead_handler);

  EXPECT_EQ(driver_->invoke("sign_in"), nlohmann::json::array({"ok", "null"}));
  // One delivery script calls every listener of the event, so the page's
  // own listener showing the new screen means the stray ones were called
  // already, if at all.
  EXPECT_TRUE(eventually([&] { return shown_sign_in_screen() == "waiting"; }));
  EXPECT_EQ(driver_->execute("return window.strayCalls").value_or(nullptr), 0);
}

TEST_F(DeadWebProcess, a_second_crash_soon_after_the_first_leaves_a_native_message_in_a_window_that_closes) {
  start({{"TARROW_LAUNCHER_HEADLESS", "0"}});
  kill_the_web_process();
  ASSERT_TRUE(wait_for_log_line(folders_.log(), kReloadedLine));
  follow_the_reloaded_page();
  kill_the_web_process();
  ASSERT_TRUE(wait_for_log_line(folders_.log(), kStoppedLine));

  // The shell goes on without a page: a second copy's hand-over is taken.
  LauncherProcess second(kLauncher, environment_);
  EXPECT_EQ(second.wait_for_exit(), 0);
  EXPECT_TRUE(wait_for_log_line(folders_.log(), "a second copy handed over: show the window"));
  EXPECT_TRUE(web_processes().empty()) << "no page was loaded a third time";
  EXPECT_EQ(log_count(kReloadedLine), 1u);
  EXPECT_EQ(log_count(kStoppedLine), 1u);

  // Closed the way a window manager closes it, the window ends the run as
  // the page's window does.
  driver_.reset();
  EXPECT_EQ(ask_windows_to_close(launcher_->pid()), 1);
  EXPECT_EQ(launcher_->wait_for_exit(), 0);
}

}  // namespace
}  // namespace tarrow
