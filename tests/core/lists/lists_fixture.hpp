#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api_server.hpp"
#include "core/lists/accepted_sequences.hpp"
#include "core/lists/fetch.hpp"
#include "core/lists/servers_hooks.hpp"
#include "core/lists/servers_state.hpp"
#include "core/lists/servers_view.hpp"
#include "core/shell/app_handle.hpp"
#include "core/shell/launcher.hpp"
#include "core/shell/runtime.hpp"
#include "core/shell/view_snapshot.hpp"
#include "core/signin/access_token.hpp"
#include "support/run_task.hpp"
#include "support/temp_folder.hpp"

namespace tarrow::lists_testing {

using namespace std::chrono_literals;
using namespace tarrow::dev;

// Polls `done` until it holds or the deadline passes.
template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds deadline = 10s) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The application as the lists see it: a real launcher state with a real log
// file, and the page's events recorded instead of sent.
class ListsApp final : public AppHandle {
 public:
  explicit ListsApp(const std::filesystem::path& folder, std::size_t workers = 2)
      : log_path_(folder / "launcher.log"),
        launcher_(new Launcher{Settings{}, {}, {}, {}, {}, LockedLogger(Logger::open(log_path_))}),
        runtime_(workers, 1) {
    launcher_->settings.data_folder = folder;
  }
  // Tasks stop before the state they use goes away.
  ~ListsApp() override { runtime_.stop(); }

  [[nodiscard]] Launcher* launcher() const override { return shown_ ? launcher_.get() : nullptr; }
  [[nodiscard]] SelfUpdate* self_update() const override { return nullptr; }
  [[nodiscard]] Runtime& runtime() override { return runtime_; }

  void emit(std::string_view event, std::string payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(event), std::move(payload));
    }
    changed_.notify_all();
  }

  Launcher& state() { return *launcher_; }
  // From now on the launcher state is not found, as before the setup step.
  void hide_launcher() { shown_ = false; }

  [[nodiscard]] std::vector<nlohmann::json> events(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> found;
    for (const auto& [event, payload] : events_) {
      if (event == name) found.push_back(nlohmann::json::parse(payload));
    }
    return found;
  }
  [[nodiscard]] std::vector<std::string> raw_events(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const auto& [event, payload] : events_) {
      if (event == name) found.push_back(payload);
    }
    return found;
  }
  bool wait_for_events(std::string_view name, std::size_t count, std::chrono::milliseconds deadline = 10s) {
    return eventually([&] { return raw_events(name).size() >= count; }, deadline);
  }

  // The log's messages without their time column.
  [[nodiscard]] std::vector<std::string> log_messages() const {
    std::ifstream file(log_path_);
    std::vector<std::string> messages;
    for (std::string line; std::getline(file, line);) {
      const auto mark = line.find("s ");
      messages.push_back(mark == std::string::npos ? line : line.substr(mark + 2));
    }
    return messages;
  }
  [[nodiscard]] std::vector<std::string> lists_log() const {
    std::vector<std::string> lines;
    for (auto& message : log_messages()) {
      if (message.starts_with("lists: ")) lines.push_back(std::move(message));
    }
    return lines;
  }

 private:
  std::filesystem::path log_path_;
  std::unique_ptr<Launcher> launcher_;
  std::atomic<bool> shown_ = true;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> events_;
  Runtime runtime_;
};

// Stands in for the sign-in session until it lands: a fixed token, or none.
class ListsTokens final : public AccessTokenSource {
 public:
  explicit ListsTokens(std::optional<std::string> token) : token_(std::move(token)) {}
  asio::awaitable<AccessTokenResult> access_token() override {
    ++calls;
    if (token_) co_return *token_;
    co_return std::unexpected(AccessTokenError{true});
  }
  std::atomic<int> calls = 0;

 private:
  std::optional<std::string> token_;
};

// A monotonic clock the test moves by hand.
class TestClock {
 public:
  [[nodiscard]] std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(nanos_.load()));
  }
  void set(std::chrono::nanoseconds since_origin) { nanos_ = since_origin.count(); }

 private:
  std::atomic<std::int64_t> nanos_ = std::chrono::nanoseconds(1000s).count();
};

inline constexpr std::string_view kTestToken = "access-token-1";
inline constexpr std::string_view kTestAccount = "player@example.com";

inline std::string hex_digest(char digit) { return std::string(64, digit); }

// A server list that passes every check, in the group "eu".
inline ListedServer good_server(std::string name, std::uint64_t sequence) {
  ListedServer server;
  server.server = std::move(name);
  server.group = "eu";
  server.sequence = sequence;
  server.address = "play.example:7777";
  server.cert_sha256 = hex_digest('c');
  server.running = ListBuild{7, "clients/eu/7/manifest.json", hex_digest('a')};
  server.open = true;
  server.published_at = 1700000000;
  return server;
}

// A launcher API of ours, a servers state pointed at it, and the app that
// records what the lists log and publish.
class ListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(api.start());
    app = std::make_unique<ListsApp>(folder.path(), workers());
    state = make_state();
    app->state().servers = state;
  }

  void TearDown() override {
    state.reset();
    app.reset();
  }

  virtual std::size_t workers() const { return 2; }

  [[nodiscard]] std::filesystem::path sequences_path() const { return folder.path() / "server-lists.json"; }

  // A new servers state over the accepted sequences on disk, as after a restart.
  std::shared_ptr<ServersState> make_state(std::chrono::milliseconds read_timeout = 5s) {
    HttpClientConfig config = api_client_builder();
    config.read_timeout = read_timeout;
    config.connect_timeout = 2s;
    ServersStateParts parts{
        .endpoint = {api.url("/lists"), HttpClient::build(config).value()},
        .installed_record = [this](const std::string& server) { return installed_record(server); },
        .list_key = ListKey::from_text(api.list_key_text()).value(),
        .accepted = read_accepted_sequences(sequences_path()).store,
        .access_tokens = tokens,
        .signed_in = [this] { return signed_in_check(); },
        .clock = [this] { return clock.now(); },
    };
    return std::make_shared<ServersState>(*app, std::move(parts));
  }

  void restart() {
    state = make_state();
    app->state().servers = state;
  }

  FetchOutcome fetch(std::string token = std::string(kTestToken)) {
    return run_task(app->runtime(), fetch_server_list(state, std::move(token), state->generation()));
  }

  void answer_with(std::vector<SignedList> lists, std::vector<std::string> visible = {},
                   std::vector<nlohmann::ordered_json> downloads = {}) {
    api.set_answer(ApiAnswer{std::move(lists), std::move(downloads), std::move(visible)});
  }

  // The last published view.
  nlohmann::json last_view() const {
    auto events = app->events(kServersEvent);
    return events.empty() ? nlohmann::json() : events.back()["view"];
  }

  const ListState* list_state(const std::string& server) {
    auto data = state->lock_data();
    if (!data->listing) return nullptr;
    const auto it = data->listing->lists.find(server);
    held_state_ = it == data->listing->lists.end() ? std::nullopt : std::optional<ListState>(it->second);
    return held_state_ ? &*held_state_ : nullptr;
  }

  bool signed_in_check() {
    ++signed_in_checks;
    return signed_in;
  }

  std::optional<InstalledSummary> installed_record(const std::string&) { return std::nullopt; }

  TempFolder folder;
  LauncherApiServer api{[](std::string_view token) -> std::optional<std::string> {
    if (token == kTestToken) return std::string(kTestAccount);
    return std::nullopt;
  }};
  std::shared_ptr<ListsTokens> tokens = std::make_shared<ListsTokens>(std::string(kTestToken));
  std::atomic<bool> signed_in = true;
  std::atomic<int> signed_in_checks = 0;
  TestClock clock;
  std::unique_ptr<ListsApp> app;
  std::shared_ptr<ServersState> state;

 private:
  std::optional<ListState> held_state_;
};

}  // namespace tarrow::lists_testing
