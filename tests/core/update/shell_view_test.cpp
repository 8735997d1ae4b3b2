#include "core/update/shell_view.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "build_settings.hpp"

#include "core/update/self_update.hpp"
#include "support/recording_app.hpp"

namespace tarrow {
namespace {

const std::string kFrame = fmt::format(
    "{{\"title\":\"Tarrow Launcher\",\"wordmark\":\"TARROW\",\"minimise\":\"Minimise\",\"close\":\"Close\","
    "\"maker\":\"Greywick\",\"version\":\"Tarrow Launcher v{}\",\"update\":",
    build::kLauncherVersion);

TEST(ShellView, each_status_gives_its_notice) {
  struct Case {
    std::string name;
    UpdateStatus status;
    std::uint8_t detail;
    std::string update;
  };
  const std::vector<Case> cases{
      {"no status yet", UpdateStatus::none, 0, "null"},
      {"code 9 has no notice", static_cast<UpdateStatus>(9), 0, "null"},
      {"up to date", UpdateStatus::up_to_date, 0, R"({"kind":"upToDate","text":"Up to date","progress":null})"},
      {"checking", UpdateStatus::checking, 7, R"({"kind":"checking","text":"Checking for updates","progress":null})"},
      {"downloading at 0", UpdateStatus::downloading, 0,
       "{\"kind\":\"downloading\",\"text\":\"Downloading update \u00b7 0%\",\"progress\":0.0}"},
      {"downloading capped", UpdateStatus::downloading, 150,
       "{\"kind\":\"downloading\",\"text\":\"Downloading update \u00b7 100%\",\"progress\":1.0}"},
      {"ready after sign-in", UpdateStatus::ready, 0,
       "{\"kind\":\"ready\",\"text\":\"Update ready \u00b7 restarts after sign-in\",\"progress\":null}"},
      {"ready after install", UpdateStatus::ready, 1,
       "{\"kind\":\"readyAfterInstall\",\"text\":\"Update ready \u00b7 restarts when the game's install "
       "ends\",\"progress\":null}"},
      {"ready after game", UpdateStatus::ready, 2,
       "{\"kind\":\"readyAfterGame\",\"text\":\"Update ready \u00b7 restarts when the game closes\",\"progress\":null}"},
      {"any other reason", UpdateStatus::ready, 255,
       "{\"kind\":\"readyAfterGame\",\"text\":\"Update ready \u00b7 restarts when the game closes\",\"progress\":null}"},
      {"installing", UpdateStatus::installing, 0,
       R"({"kind":"installing","text":"Restarting to update","progress":null})"},
      {"failed", UpdateStatus::check_failed, 0,
       R"({"kind":"failed","text":"Couldn't check for updates","progress":null})"},
      {"download failed", UpdateStatus::download_failed, 0,
       R"({"kind":"downloadFailed","text":"Couldn't download the update","progress":null})"},
      {"install failed", UpdateStatus::install_failed, 0,
       R"({"kind":"installFailed","text":"Couldn't install the update","progress":null})"},
      {"refused", UpdateStatus::refused, 0,
       R"({"kind":"refused","text":"Refused an update that failed its signature check","progress":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shell_view_to_json(build_shell_view(c.status, c.detail)), std::string(kFrame) + c.update + "}");
  }
}

TEST(UpdateStatus, a_publish_stores_the_status_and_sends_the_frame_view_the_shell_command_answers) {
  Runtime runtime{1, 1};
  RecordingApp app(runtime);
  SelfUpdate self_update;
  EXPECT_EQ(shell_view_to_json(current_shell_view(self_update)), std::string(kFrame) + "null}");

  publish_update_status(self_update, app, UpdateStatus::downloading, 40);

  const std::string expected =
      std::string(kFrame) + "{\"kind\":\"downloading\",\"text\":\"Downloading update \u00b7 40%\",\"progress\":0.4}}";
  const auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "shell");
  EXPECT_EQ(events[0].payload, expected);
  EXPECT_EQ(shell_view_to_json(current_shell_view(self_update)), expected);
}

}  // namespace
}  // namespace tarrow
