// The self-update of the real launcher against our loopback update host: a
// scripted launcher with an installs file checks, downloads with its percent
// in "shell" events, checks the signature and records the update instead of
// installing it; while a browser sign-in waits or a game runs, the frame
// says what the update waits for, and the update goes in once that ends.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "end_to_end/install/installs_fixture.hpp"
#include "support/launcher_with_backend.hpp"
#include "update_host.hpp"

namespace tarrow {
namespace {

// Newer than the launcher's own 0.1.437.
constexpr std::string_view kOffered = "0.2.0";
// Large enough to come in many pieces, so the percent is seen rising.
constexpr std::size_t kPackageBytes = std::size_t{4} * 1024 * 1024;

nlohmann::json notice(std::string_view kind, std::string_view text) {
  return {{"kind", kind}, {"text", text}, {"progress", nullptr}};
}
const nlohmann::json kChecking = notice("checking", "Checking for updates");
const nlohmann::json kInstalling = notice("installing", "Restarting to update");
const nlohmann::json kReadyAfterSignIn = notice("ready", "Update ready \u00b7 restarts after sign-in");
const nlohmann::json kReadyAfterGame = notice("readyAfterGame", "Update ready \u00b7 restarts when the game closes");

std::string offered(std::string_view prefix, std::string_view suffix = "") {
  return std::string(prefix) + std::string(kOffered) + std::string(suffix);
}

// The update notice the `shell` command answers now.
nlohmann::json shell_notice(WebDriver& driver) {
  const auto view = driver.view("shell");
  return view.is_object() ? view["update"] : nlohmann::json("no shell view");
}

// Listens on the page's bridge as the page does, keeping every "shell" payload.
void keep_shell_events(WebDriver& driver) {
  const auto listened = driver.execute_async(
      "const done = arguments[arguments.length - 1];"
      "window.__shellEvents = [];"
      "const handler = window.__LAUNCHER__.registerCallback((e) => window.__shellEvents.push(e.payload));"
      "window.__LAUNCHER__.invoke('plugin:event|listen', {event: 'shell', target: {kind: 'Any'}, handler})"
      "  .then(() => done(true), (error) => done(String(error)));");
  ASSERT_EQ(listened.value_or(nullptr), true);
}

// The update notice of each kept "shell" event, in the order they came.
std::vector<nlohmann::json> shell_notices(WebDriver& driver) {
  const auto events = driver.execute("return window.__shellEvents || []").value_or(nlohmann::json::array());
  std::vector<nlohmann::json> notices;
  for (const auto& event : events) {
    const auto view = event.is_string() ? nlohmann::json::parse(event.get<std::string>()) : event;
    notices.push_back(view["update"]);
  }
  return notices;
}

// The kept notices: the percents of the download that comes first, and
// what follows it.
struct NoticeSteps {
  std::vector<int> percents;
  std::vector<nlohmann::json> after;
};
NoticeSteps split_at_download_end(const std::vector<nlohmann::json>& notices) {
  NoticeSteps steps;
  for (const auto& shown : notices) {
    if (!steps.after.empty() || !shown.is_object() || shown["kind"] != "downloading") {
      steps.after.push_back(shown);
      continue;
    }
    const int percent = static_cast<int>(std::lround(shown["progress"].get<double>() * 100));
    EXPECT_EQ(shown["text"], "Downloading update \u00b7 " + std::to_string(percent) + "%");
    steps.percents.push_back(percent);
  }
  return steps;
}

// A download seen from 0% to 100%, each event a whole percent above the last.
void expect_whole_download(const std::vector<int>& percents) {
  ASSERT_GE(percents.size(), 2u);
  EXPECT_EQ(percents.front(), 0);
  EXPECT_EQ(percents.back(), 100);
  for (std::size_t i = 1; i < percents.size(); ++i) EXPECT_GT(percents[i], percents[i - 1]);
}

// After the download: the ready notice, refreshed by every event that runs
// the idle test while the launcher is busy, then installing.
void expect_ready_then_installing(const std::vector<nlohmann::json>& after, const nlohmann::json& ready) {
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after.back(), kInstalling);
  for (std::size_t i = 0; i + 1 < after.size(); ++i) EXPECT_EQ(after[i], ready) << i;
}

// The loopback update host offering 0.2.0 signed with the test's own key, a
// launcher pointed at it with an installs file, and the client program of a
// game that runs until the test lets it end.
template <class LauncherTest>
class WithOfferedUpdate : public LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    if (this->IsSkipped() || this->HasFatalFailure()) return;
    ASSERT_TRUE(host.start());
    std::string package = "#!/bin/sh\nexit 0\n";
    package.resize(kPackageBytes, '#');
    host.offer(signer, {.version = std::string(kOffered), .package = std::move(package)});
  }
  void TearDown() override {
    let_the_game_end();
    LauncherTest::TearDown();
  }

  void point_launcher_at_update() {
    this->environment["TARROW_LAUNCHER_UPDATE_URL"] = host.manifest_url();
    this->environment["TARROW_LAUNCHER_UPDATE_KEY"] = signer.public_key_text();
    this->environment["TARROW_LAUNCHER_INSTALLS"] = installs_file().string();
  }
  std::filesystem::path installs_file() const { return this->folders.root() / "installs.txt"; }
  std::size_t manifest_requests() const { return host.requests(host.manifest_path()); }

  // Waits until the update task asks for the held manifest, with the
  // checking status stored before the request.
  void wait_for_the_held_check() {
    ASSERT_TRUE(eventually([&] { return manifest_requests() == 1; }));
  }

  // Waits until the scripted launcher has recorded the update.
  void wait_for_the_recorded_update() {
    ASSERT_TRUE(wait_for_log_line(this->folders.log(), offered("a scripted launcher doesn't install update "),
                                  std::chrono::seconds(60)));
    EXPECT_EQ(read_text(installs_file()), offered("", "\n"));
    EXPECT_EQ(shell_notice(*this->driver), kInstalling);
    EXPECT_TRUE(this->page_shows("Restarting to update"));
    const std::string log = read_text(this->folders.log());
    EXPECT_NE(log.find(offered("update ", " offered")), std::string::npos);
    EXPECT_NE(log.find(offered("update ", " downloaded and its signature checked")), std::string::npos);
    EXPECT_EQ(log.find("installing update"), std::string::npos);
  }
  // The update waits: nothing recorded yet.
  void expect_nothing_recorded() {
    EXPECT_FALSE(std::filesystem::exists(installs_file()));
    EXPECT_EQ(read_text(this->folders.log()).find("a scripted launcher doesn't install update"), std::string::npos);
  }

  // A client program that runs until the file `game_end()` appears (two
  // minutes at most, so a failed test leaves nothing behind for long).
  std::string game_program() const {
    return "#!/bin/sh\n"
           "waited=0\n"
           "while [ ! -e '" +
           game_end().string() +
           "' ] && [ \"$waited\" -lt 1200 ]; do\n"
           "  sleep 0.1\n"
           "  waited=$((waited + 1))\n"
           "done\n";
  }
  std::filesystem::path game_end() const { return this->folders.root() / "game-ends"; }
  void let_the_game_end() const { std::ofstream{game_end()}.put('\n'); }

  dev::MinisignSigner signer;
  dev::UpdateHost host;
};

using UpdateThroughTheLauncher = WithOfferedUpdate<LauncherWithBackendTest>;
using UpdateWhilePlaying = WithOfferedUpdate<InstallsThroughTheLauncher>;

TEST_F(UpdateThroughTheLauncher, an_idle_launcher_checks_downloads_and_records_the_update) {
  point_launcher_at_update();
  // The manifest waits until the page listens; the package stops a quarter
  // of the way, so a percent between is shown for certain.
  host.set_rule({.hold_manifest = true, .pause_after = kPackageBytes / 4});
  start_launcher();
  wait_for_the_held_check();
  EXPECT_EQ(shell_notice(*driver), kChecking);
  EXPECT_TRUE(page_shows("Checking for updates"));
  keep_shell_events(*driver);
  host.release_manifest();

  ASSERT_TRUE(page_shows("Downloading update \u00b7 25%"));
  ASSERT_FALSE(shell_notices(*driver).empty());
  EXPECT_EQ(shell_notices(*driver).back()["progress"], 0.25);
  expect_nothing_recorded();
  host.release_package();

  wait_for_the_recorded_update();
  const NoticeSteps steps = split_at_download_end(shell_notices(*driver));
  expect_whole_download(steps.percents);
  EXPECT_NE(std::find(steps.percents.begin(), steps.percents.end(), 25), steps.percents.end());
  EXPECT_EQ(steps.after, std::vector<nlohmann::json>{kInstalling});
  EXPECT_EQ(manifest_requests(), 1u);
  EXPECT_EQ(host.accept_headers(host.package_path()), std::vector<std::string>{"application/octet-stream"});
}

TEST_F(UpdateThroughTheLauncher, an_update_waits_while_a_browser_sign_in_waits_and_goes_in_when_it_ends) {
  point_launcher_at_update();
  struct Case {
    std::string name;
    bool completes;
  };
  // The stored login of a completed sign-in would sign the next run in.
  const std::vector<Case> cases = {{"cancelled", false}, {"completed", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(installs_file());
    const std::size_t checks_before = manifest_requests();
    host.set_rule({.hold_manifest = true});
    start_launcher();
    ASSERT_TRUE(eventually([&] { return manifest_requests() == checks_before + 1; }));
    ASSERT_TRUE(wait_for_sign_in_screen("signedOut"));
    const std::size_t opened_before = lines_of(opened_pages()).size();
    EXPECT_EQ(driver->invoke("sign_in"), nlohmann::json::array({"ok", "null"}));
    ASSERT_TRUE(wait_for_sign_in_screen("waiting"));
    ASSERT_TRUE(eventually([&] { return lines_of(opened_pages()).size() == opened_before + 1; }));
    keep_shell_events(*driver);
    host.release_manifest();

    ASSERT_TRUE(page_shows("Update ready \u00b7 restarts after sign-in"));
    EXPECT_EQ(shell_notice(*driver), kReadyAfterSignIn);
    expect_nothing_recorded();

    if (c.completes) {
      const auto login = follow_sign_in_page(lines_of(opened_pages()).back());
      ASSERT_TRUE(login);
      LauncherProcess second(kLauncher, environment, {login->link});
      EXPECT_EQ(second.wait_for_exit(), 0);
      EXPECT_TRUE(wait_for_sign_in_screen("signedIn"));
    } else {
      EXPECT_EQ(driver->invoke("cancel_sign_in"), nlohmann::json::array({"ok", "null"}));
      EXPECT_TRUE(wait_for_sign_in_screen("signedOut"));
    }
    wait_for_the_recorded_update();
    const NoticeSteps steps = split_at_download_end(shell_notices(*driver));
    expect_whole_download(steps.percents);
    expect_ready_then_installing(steps.after, kReadyAfterSignIn);
    // The second copy only hands over its link: it checks for no update.
    EXPECT_EQ(manifest_requests(), checks_before + 1);
    stop_launcher();
  }
}

TEST_F(UpdateWhilePlaying, an_update_waits_for_the_running_game_and_goes_in_when_it_closes) {
  const dev::ListBuild game = dev::publish_build(store, kStaging, 2001, {{"tarrow.exe", game_program()}});
  list_sorrel_build(game);

  // A first run without a test update address signs in, and never
  // publishes an update status.
  start_launcher();
  keep_shell_events(*driver);
  sign_in_through_the_browser();
  ASSERT_TRUE(wait_for_sorrel_listed(game.number));
  EXPECT_EQ(shell_notice(*driver), nullptr);
  EXPECT_TRUE(shell_notices(*driver).empty());
  stop_launcher();

  // The next run plays, and the update arrives while the game runs.
  point_launcher_at_update();
  host.set_rule({.hold_manifest = true});
  restart_signed_in();
  wait_for_the_held_check();
  EXPECT_EQ(driver->invoke("play", {{"server", kSorrel}}), nlohmann::json::array({"ok", "null"}));
  ASSERT_TRUE(eventually([&] { return driver->view("play_view")["view"]["running"] == 1; }));
  keep_shell_events(*driver);
  host.release_manifest();

  ASSERT_TRUE(page_shows("Update ready \u00b7 restarts when the game closes"));
  EXPECT_EQ(shell_notice(*driver), kReadyAfterGame);
  expect_nothing_recorded();
  EXPECT_EQ(driver->view("play_view")["view"]["running"], 1);

  let_the_game_end();
  wait_for_the_recorded_update();
  EXPECT_EQ(driver->view("play_view")["view"]["running"], 0);
  const NoticeSteps steps = split_at_download_end(shell_notices(*driver));
  expect_whole_download(steps.percents);
  expect_ready_then_installing(steps.after, kReadyAfterGame);
}

}  // namespace
}  // namespace tarrow
