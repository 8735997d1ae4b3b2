/*
 * Runs install_pending_update against a test app and checks the notices it sends, the packages it
 * hands over and whether the update is still pending. A test sets the sign-in phase, the install
 * progress and the number of running games, makes the call, then reads the results back. While
 * something is busy, a call sends one waiting notice and keeps the update. Once idle, it takes the
 * update, sends "installing" and hands the package over, or for a scripted launcher records the
 * version in the installs file if there is one. The last two tests call from several threads,
 * which meet at update_lock.
 */
#include "core/update/install_pending.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/install/installs_state.hpp"
#include "core/play/play_state.hpp"
#include "core/shell/app_handle.hpp"
#include "core/shell/launcher.hpp"
#include "core/shell/runtime.hpp"
#include "core/signin/session.hpp"
#include "core/update/self_update.hpp"
#include "support/temp_folder.hpp"

namespace tarrow {
namespace {

// The version also appears in the expected log lines and installs files below, so a change here
// has to be made there too.
const PendingUpdate kUpdate{
    .version = "0.2.0", .bytes = "package", .signature = "signature", .key = "key", .raw_json = "{}"};

// A launcher with real sign-in, install-progress and play records, a real
// log, the self-update state, and an updater service that counts what it is
// handed and refuses it (a started package would end the test).
class UpdateApp final : public AppHandle {
 public:
  // The order matters: the log path must be set before the settings and the logger use it, and the
  // sign-in, play and install records must exist before the launcher is given them. The setters
  // below then act on the same objects. SignInSession and PlayState receive *this while launcher_
  // is still null.
  explicit UpdateApp(const std::filesystem::path& folder) : log_path_(folder / "launcher.log") {
    Settings settings;
    settings.log_path = log_path_;
    settings.data_folder = folder;
    sign_in_ = std::make_shared<SignInSession>(*this, SignInEndpoints{}, "target", SignInServices{});
    play_ = std::make_shared<PlayState>(*this, PlayStateParts{});
    installs_.reset(new InstallsState{nullptr, nullptr, InstallProgress([](const std::string&) {})});
    launcher_.reset(new Launcher{settings, sign_in_, nullptr, play_, installs_, LockedLogger(Logger::open(log_path_))});
    // With an endpoint and a pending update in place, a new app is ready to install. Tests that
    // need one of them absent reset it.
    self_update_.endpoint = "https://updates.example/launcher/latest.json";
    self_update_.locked.pending = kUpdate;
  }

  [[nodiscard]] Launcher* launcher() const override { return launcher_.get(); }
  [[nodiscard]] SelfUpdate* self_update() const override { return &self_update_; }
  [[nodiscard]] Runtime& runtime() override { return runtime_; }
  // Other events are dropped. A shell payload must have an "update" key, since at() throws without
  // it. A null update is recorded as "none", so an unexpected one shows up in the exact lists the
  // tests compare.
  void emit(std::string_view event, std::string payload) override {
    if (event != "shell") return;
    const auto update = nlohmann::json::parse(payload).at("update");
    const std::lock_guard lock(mutex_);
    notices_.push_back(update.is_null() ? "none" : update.at("kind").get<std::string>());
  }
  // The error text returned here is what the log line "couldn't install update 0.2.0: ..." must
  // end with, and it is why "installFailed" follows "installing" in the expected notices. The
  // count is atomic because calls may come from several threads.
  std::expected<void, std::string> install_update_package(const PendingUpdate& update) override {
    installs_handed_.fetch_add(1);
    EXPECT_EQ(update.version, kUpdate.version);
    EXPECT_EQ(update.bytes, kUpdate.bytes);
    return std::unexpected(std::string("the package didn't start"));
  }

  // The "kind" of each update notice sent, in order.
  [[nodiscard]] std::vector<std::string> notices() const {
    const std::lock_guard lock(mutex_);
    return notices_;
  }
  [[nodiscard]] int installs_handed() const { return installs_handed_.load(); }
  // Takes update_lock itself, so a thread that already holds the lock must not call it.
  [[nodiscard]] bool update_pending() const {
    const std::lock_guard lock(self_update_.update_lock);
    return self_update_.locked.pending.has_value();
  }
  [[nodiscard]] std::vector<std::string> log_messages() const {
    std::vector<std::string> messages;
    std::ifstream file(log_path_);
    // Cuts each line after its first "s ", so a line such as "0.5s installing update 0.2.0" leaves
    // "installing update 0.2.0". A later "s " within the message stays.
    for (std::string line; std::getline(file, line);) messages.push_back(line.substr(line.find("s ") + 2));
    return messages;
  }

  // The temporary that gives access to the state lives until the end of the statement, so the
  // phase is assigned before it is let go.
  void set_sign_in_phase(SignInPhase phase) { lock_sign_in_state(*sign_in_)->phase = std::move(phase); }
  // ASSERT_EQ in a helper returns from the helper only: after a refused claim the calling test
  // fails but goes on.
  void start_install(std::string_view server) {
    ASSERT_EQ(installs_->progress.begin_install(server, 7, InstallMode::Install, {}), InstallClaim::claimed);
  }
  void fail_install(std::string_view server) { installs_->progress.fail_install(server, InstallFailure::Unreachable); }
  void set_running_games(std::uint64_t running) { play_->lock_play_state()->running = running; }
  SelfUpdate& update_state() { return self_update_; }

 private:
  std::filesystem::path log_path_;
  // Declared ahead of the sign-in, play and install records, so it is built before them and
  // destroyed after them.
  Runtime runtime_{1, 1};
  std::shared_ptr<SignInSession> sign_in_;
  std::shared_ptr<PlayState> play_;
  std::shared_ptr<InstallsState> installs_;
  std::unique_ptr<Launcher> launcher_;
  // Mutable so that the const self_update() can hand out a writable pointer and update_pending()
  // can take the lock.
  mutable SelfUpdate self_update_;
  // Guards notices_, which emit may extend from several threads at once.
  mutable std::mutex mutex_;
  std::vector<std::string> notices_;
  std::atomic<int> installs_handed_{0};
};

// Matches a whole message, not a part of one, so "installing update 0.2.0" isn't found inside a
// longer line.
bool contains(const std::vector<std::string>& lines, std::string_view line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The reasons have a fixed order: sign-in, then install, then game. A waiting browser sign-in with
// a game running gives "ready", and an install with two games gives "readyAfterInstall". Of the
// phases, only Waiting and SigningIn count as busy; Checking and SignedOut let the install reason
// through, and Unreachable lets the update go ahead.
TEST(InstallPendingUpdate, waits_for_the_first_busy_reason_and_installs_when_idle) {
  enum class Install : std::uint8_t { none, running, failed };
  struct Case {
    std::string name;
    SignInPhase phase;
    Install install;
    std::uint64_t games;
    std::vector<std::string> notices;
  };
  const std::vector<Case> cases{
      {"idle", SignedIn{}, Install::none, 0, {"installing", "installFailed"}},
      {"a check, unreachable or signed out is not busy",
       Unreachable{},
       Install::none,
       0,
       {"installing", "installFailed"}},
      {"browser sign-in waiting and a game running", Waiting{}, Install::none, 1, {"ready"}},
      {"code being exchanged", SigningIn{}, Install::running, 0, {"ready"}},
      {"install running", SignedOut{}, Install::running, 0, {"readyAfterInstall"}},
      {"install running and a game", Checking{}, Install::running, 2, {"readyAfterInstall"}},
      {"game running", SignedIn{}, Install::none, 1, {"readyAfterGame"}},
      {"a failed install doesn't block", SignedIn{}, Install::failed, 0, {"installing", "installFailed"}},
      {"a failed install and a game", SignedIn{}, Install::failed, 1, {"readyAfterGame"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    UpdateApp app(temp.path());
    app.set_sign_in_phase(c.phase);
    // An install is begun before it is failed, so the failed rows pass through both steps.
    if (c.install != Install::none) app.start_install("north");
    if (c.install == Install::failed) app.fail_install("north");
    app.set_running_games(c.games);

    install_pending_update(app);

    EXPECT_EQ(app.notices(), c.notices);
    // Derived from the row: one notice means the update waits, while two mean it was taken and
    // then refused. A row with another number of notices would need its own expectation.
    const bool waits = c.notices.size() == 1;
    EXPECT_EQ(app.update_pending(), waits);
    EXPECT_EQ(app.installs_handed(), waits ? 0 : 1);
  }
}

// The same update meets three states in turn. Sign-in hides the game at first, so the notice is
// "ready"; with sign-in done it becomes "readyAfterGame"; with no game left the package is handed
// over once.
TEST(InstallPendingUpdate, the_notice_follows_what_the_update_waits_for_until_it_installs) {
  TempFolder temp;
  UpdateApp app(temp.path());
  app.set_sign_in_phase(Waiting{});
  app.set_running_games(1);
  install_pending_update(app);
  app.set_sign_in_phase(SignedIn{});
  install_pending_update(app);
  app.set_running_games(0);
  install_pending_update(app);

  EXPECT_EQ(app.notices(), (std::vector<std::string>{"ready", "readyAfterGame", "installing", "installFailed"}));
  EXPECT_EQ(app.installs_handed(), 1);
}

TEST(InstallPendingUpdate, a_package_that_does_not_start_is_logged_and_dropped) {
  TempFolder temp;
  UpdateApp app(temp.path());
  install_pending_update(app);
  // The first call has already taken the update out of the pending state, so this one finds
  // nothing to hand over and the count stays at 1.
  install_pending_update(app);

  const auto log = app.log_messages();
  EXPECT_TRUE(contains(log, "installing update 0.2.0"));
  EXPECT_TRUE(contains(log, "couldn't install update 0.2.0: the package didn't start"));
  EXPECT_EQ(app.update_state().locked.status, UpdateStatus::install_failed);
  EXPECT_EQ(app.installs_handed(), 1) << "a failed update is not tried again";
  EXPECT_FALSE(app.update_pending());
}

TEST(InstallPendingUpdate, a_scripted_launcher_records_the_update_and_stays_at_installing) {
  struct Case {
    std::string name;
    bool with_installs_file;
    bool file_writable;
    std::string file_after;
  };
  const std::vector<Case> cases{
      {"installs file", true, true, "0.1.9\n0.2.0\n"},
      {"installs file that can't be written", true, false, ""},
      {"no installs file", false, true, "0.1.9\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    UpdateApp app(temp.path());
    const auto installs_file = temp.path() / "installs.txt";
    if (c.file_writable) {
      // The earlier entry shows that the version is appended, not written over it: "0.1.9\n"
      // becomes "0.1.9\n0.2.0\n". The temporary stream closes at the end of the statement, so the
      // text is on disk before the call.
      std::ofstream(installs_file) << "0.1.9\n";
    } else {
      // A directory at that path can't be opened for writing, which makes recording fail whatever
      // rights the user running the test has. The notice must still stay at "installing".
      std::filesystem::create_directory(installs_file);
    }
    if (c.with_installs_file) {
      app.update_state().scripted = ScriptedWithInstallsFile{installs_file};
    } else {
      app.update_state().scripted = Scripted{};
    }

    install_pending_update(app);

    if (c.file_writable) {
      EXPECT_EQ(read_text(installs_file), c.file_after);
    }
    EXPECT_TRUE(contains(app.log_messages(), "a scripted launcher doesn't install update 0.2.0"));
    EXPECT_FALSE(contains(app.log_messages(), "installing update 0.2.0"));
    EXPECT_EQ(app.notices(), std::vector<std::string>{"installing"});
    EXPECT_EQ(app.installs_handed(), 0);
    EXPECT_FALSE(app.update_pending());
  }
}

TEST(InstallPendingUpdate, without_a_pending_update_or_an_endpoint_nothing_is_published) {
  struct Case {
    std::string name;
    bool pending;
    bool endpoint;
  };
  const std::vector<Case> cases{
      {"no update pending", false, true},
      {"no update endpoint", true, false},
  };
  for (const Case& c : cases) {
    // Both paths are tried because a running game would otherwise bring a waiting notice. Without
    // an update or an endpoint the call must stay silent there too.
    for (const bool busy : {false, true}) {
      SCOPED_TRACE(c.name + (busy ? ", game running" : ", idle"));
      TempFolder temp;
      UpdateApp app(temp.path());
      if (!c.pending) app.update_state().locked.pending.reset();
      if (!c.endpoint) app.update_state().endpoint.reset();
      app.set_running_games(busy ? 1 : 0);

      install_pending_update(app);

      EXPECT_TRUE(app.notices().empty());
      EXPECT_EQ(app.update_state().locked.status, UpdateStatus::none);
      EXPECT_EQ(app.installs_handed(), 0);
    }
  }
}

TEST(InstallPendingUpdate, of_racing_calls_one_installs_the_update) {
  for (const bool scripted : {false, true}) {
    SCOPED_TRACE(scripted ? "scripted with an installs file" : "not scripted");
    TempFolder temp;
    UpdateApp app(temp.path());
    const auto installs_file = temp.path() / "installs.txt";
    if (scripted) app.update_state().scripted = ScriptedWithInstallsFile{installs_file};

    std::atomic<bool> go{false};
    std::vector<std::thread> callers;
    // The eight threads spin until go is set, so that they enter the call as close together as
    // possible and not in the order they were created.
    for (int i = 0; i < 8; ++i) {
      callers.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        install_pending_update(app);
      });
    }
    go.store(true);
    for (auto& caller : callers) caller.join();

    EXPECT_EQ(app.installs_handed(), scripted ? 0 : 1);
    if (scripted) {
      // Eight calls must leave exactly one line. The file doesn't exist beforehand, so this also
      // shows that recording creates it.
      EXPECT_EQ(read_text(installs_file), "0.2.0\n");
    }
    const auto notices = app.notices();
    // Counted instead of comparing the whole list, because the unscripted round also sends
    // "installFailed".
    EXPECT_EQ(std::count(notices.begin(), notices.end(), "installing"), 1);
  }
}

TEST(InstallPendingUpdate, a_busy_period_that_ends_during_a_call_leaves_the_notice_at_installing) {
  // The update task's call sees a game running and waits for the update
  // lock; the game ends and its own call waits too. Whichever goes first,
  // once the update is taken the notice must not go back to "ready".
  TempFolder temp;
  UpdateApp app(temp.path());
  // A scripted launcher doesn't hand the package over, so no "installFailed" follows and
  // "installing" can be the last notice of a round.
  app.update_state().scripted = Scripted{};
  // Which thread gets the lock first is up to the scheduler, so the race is repeated. The app is
  // kept across rounds and its notices pile up, which is why just the last one is compared.
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    app.set_running_games(1);
    std::unique_lock held(app.update_state().update_lock);
    // The previous round used up the update, so it is put back, under the lock that guards it and
    // before either caller can look.
    app.update_state().locked.pending = kUpdate;
    std::thread update_task([&] { install_pending_update(app); });
    // Gives the first caller time to see the running game and reach the held lock before the game
    // count drops. The pause makes that order likely, not certain.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    app.set_running_games(0);
    std::thread game_end([&] { install_pending_update(app); });
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // From here both callers compete for the lock, one of them possibly with an outdated view of
    // the running game.
    held.unlock();
    update_task.join();
    game_end.join();
    ASSERT_FALSE(app.update_pending());
    ASSERT_EQ(app.notices().back(), "installing");
  }
}

}  // namespace
}  // namespace tarrow
