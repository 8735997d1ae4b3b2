// The server lists of the real launcher against our loopback launcher API:
// the servers view through the page's bridge, and the accepted sequences
// across a restart.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "api_server.hpp"
#include "support/launcher_process.hpp"
#include "support/webdriver.hpp"

namespace tarrow {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kLauncher = TARROW_LAUNCHER_PATH;

bool has_display() { return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr; }

#define REQUIRE_DISPLAY() \
  if (!has_display()) GTEST_SKIP() << "needs a display: run under xvfb-run"

class ServerLists : public ::testing::Test {
 protected:
  void SetUp() override { api.start(); }

  void start_launcher() {
    const int port = free_loopback_port();
    ProcessEnvironment environment = folders.environment();
    environment["TARROW_LAUNCHER_DEBUG_PORT"] = std::to_string(port);
    environment["TARROW_LAUNCHER_API_URL"] = api.url();
    environment["TARROW_LAUNCHER_LIST_KEY"] = api.list_key_text();
    launcher = std::make_unique<LauncherProcess>(kLauncher, environment);
    ASSERT_TRUE(wait_for_log_line(folders.log(), "page open to scripts on debug port " + std::to_string(port)));
    driver = std::make_unique<WebDriver>(port);
    ASSERT_TRUE(driver->open_session());
    ASSERT_TRUE(eventually([&] {
      const auto ready = driver->execute("return document.readyState === 'complete' && !!window.__LAUNCHER__");
      return ready && *ready == true;
    }));
  }

  void stop_launcher() {
    driver.reset();
    launcher.reset();
  }

  // Calls a command from the page: ["ok", value] or ["error", text].
  nlohmann::json invoke(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
    const auto result = driver->execute_async(
        "const done = arguments[arguments.length - 1];"
        "window.__LAUNCHER__.invoke(arguments[0], arguments[1]).then("
        "  (value) => done(['ok', JSON.stringify(value)]), (error) => done(['error', String(error)]));",
        nlohmann::json::array({command, args}));
    return result.value_or(nlohmann::json());
  }

  nlohmann::json servers_view() {
    const auto reply = invoke("servers_view");
    if (!reply.is_array() || reply[0] != "ok") return reply;
    return nlohmann::json::parse(reply[1].get<std::string>());
  }

  // The page's bridge, as the page itself listens: every "servers" payload
  // from here on is kept in the page for the test to read.
  void keep_servers_events() {
    const auto listened = driver->execute_async(
        "const done = arguments[arguments.length - 1];"
        "window.__serversEvents = [];"
        "const handler = window.__LAUNCHER__.registerCallback((e) => window.__serversEvents.push(e.payload));"
        "window.__LAUNCHER__.invoke('plugin:event|listen', {event: 'servers', target: {kind: 'Any'}, handler})"
        "  .then(() => done(true), (error) => done(String(error)));");
    ASSERT_EQ(listened.value_or(nullptr), true);
  }

  nlohmann::json servers_events() {
    return driver->execute("return window.__serversEvents || []").value_or(nlohmann::json::array());
  }

  dev::LauncherApiServer api{[](std::string_view) { return std::optional<std::string>(); }};
  LauncherFolders folders;
  std::unique_ptr<LauncherProcess> launcher;
  std::unique_ptr<WebDriver> driver;
};

TEST_F(ServerLists, before_sign_in_the_view_shows_the_built_in_environments_being_fetched) {
  REQUIRE_DISPLAY();
  start_launcher();
  const auto snapshot = servers_view();
  ASSERT_TRUE(snapshot.is_object()) << snapshot;
  const auto& view = snapshot["view"];
  EXPECT_EQ(view["fetching"], "Fetching the server list");
  ASSERT_EQ(view["servers"].size(), 2u);
  EXPECT_EQ(view["servers"][0]["id"], "tarrow-merrow");
  EXPECT_EQ(view["servers"][0]["play"]["title"], "Merrow isn't open yet");
  EXPECT_EQ(view["servers"][1]["kind"], "Staging Server");
  EXPECT_EQ(view["suggested"], "tarrow-merrow");
  EXPECT_EQ(invoke("refresh_servers"), nlohmann::json::array({"ok", "null"}));
}

}  // namespace
}  // namespace tarrow
