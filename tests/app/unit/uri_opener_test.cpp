#include "app/platform/uri_opener.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/eventually.hpp"
#include "support/temp_folder.hpp"

namespace tarrow {
namespace {

// A desktop of the test's own: only its folders are searched for handlers.
// Each test runs in a process of its own, so GIO reads these first.
class DesktopOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"data/applications", "config", "none"}) {
      std::filesystem::create_directories(temp.path() / folder);
    }
    setenv("XDG_DATA_HOME", (temp.path() / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (temp.path() / "none").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (temp.path() / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (temp.path() / "none").c_str(), 1);
  }

  // A "browser" that writes the address it was given to a file.
  void install_browser() {
    const auto script = temp.path() / "browser.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened().string() << "'\n";
    ::chmod(script.c_str(), 0700);
    std::ofstream(temp.path() / "data/applications/tarrow-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;\n";
    std::ofstream(temp.path() / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=tarrow-test-browser.desktop\n";
  }

  std::filesystem::path opened() const { return temp.path() / "opened.txt"; }

  std::string wait_for_opened_line() const {
    std::string line;
    eventually(
        [&] {
          std::ifstream file(opened());
          return static_cast<bool>(std::getline(file, line));
        },
        std::chrono::seconds(20));
    return line;
  }

  TempFolder temp;
};

TEST_F(DesktopOpener, hands_the_address_to_the_default_browser) {
  install_browser();
  const std::string page = "http://127.0.0.1:9/oauth2/authorize?response_type=code&scope=openid+email&state=a%2Bb";
  EXPECT_TRUE(open_uri(page));
  EXPECT_EQ(wait_for_opened_line(), page);
}

TEST_F(DesktopOpener, without_a_browser_the_page_is_not_opened) {
  EXPECT_FALSE(open_uri("http://127.0.0.1:9/oauth2/authorize"));
}

}  // namespace
}  // namespace tarrow
