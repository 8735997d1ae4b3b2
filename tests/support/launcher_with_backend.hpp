#pragma once

// A fixture for end-to-end tests of the real launcher against the loopback
// sign-in domain: a debug port, temporary folders, the Secret Service, and the
// launcher's page driven through WebDriver.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/platform/secret_credential_store.hpp"
#include "identity_server.hpp"
#include "support/launcher_process.hpp"
#include "support/webdriver.hpp"

namespace tarrow {

class LauncherWithBackendTest : public ::testing::Test {
 protected:
  static inline const std::filesystem::path kLauncher = TARROW_LAUNCHER_PATH;

  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display: run under xvfb-run";
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "needs a Secret Service: run under with-keyring.sh";
    ASSERT_TRUE(identity.start());
    environment = folders.environment();
    environment["TARROW_LAUNCHER_DEBUG_PORT"] = std::to_string(port);
    environment["TARROW_LAUNCHER_IDENTITY_URL"] = identity.url();
    environment["TARROW_LAUNCHER_OPENED_PAGES"] = opened_pages().string();
  }
  void TearDown() override { (void)credentials.remove(target()); }

  std::filesystem::path opened_pages() const { return folders.root() / "opened-pages.txt"; }
  // A debug-port run keeps a stored login of its own.
  std::string target() const { return "com.greywick.tarrow.launcher.debug-" + std::to_string(port) + "/refresh-token"; }

  void start_launcher() {
    std::filesystem::remove(folders.log());
    launcher = std::make_unique<LauncherProcess>(kLauncher, environment);
    ASSERT_TRUE(wait_for_log_line(folders.log(), "page open to scripts on debug port " + std::to_string(port)));
    driver = std::make_unique<WebDriver>(port);
    ASSERT_TRUE(driver->open_session());
    ASSERT_TRUE(driver->wait_for_bridge());
  }

  // Ends the run; keeps its log and standard error for later checks.
  void stop_launcher() {
    driver.reset();
    launcher->stop();
    logs += read_text(folders.log());
    standard_errors += launcher->standard_error();
  }

  bool wait_for_sign_in_screen(const std::string& screen) {
    return eventually([&] {
      const auto view = driver->view("sign_in_view");
      return view.is_object() && view["view"]["screen"] == screen;
    });
  }

  // What the page itself shows, which only the views' events change.
  bool page_shows(const std::string& text) {
    return eventually([&] {
      const auto shown = driver->execute("return document.body.innerText");
      return shown && shown->is_string() && shown->get<std::string>().find(text) != std::string::npos;
    });
  }

  LauncherFolders folders;
  dev::IdentityServer identity;
  const int port = free_loopback_port();
  ProcessEnvironment environment;
  std::unique_ptr<LauncherProcess> launcher;
  std::unique_ptr<WebDriver> driver;
  SecretCredentialStore credentials;
  std::string logs;
  std::string standard_errors;
};

}  // namespace tarrow
