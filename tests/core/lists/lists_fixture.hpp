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
#include "support/eventually.hpp"
#include "support/recording_app.hpp"
#include "support/run_task.hpp"
#include "support/temp_folder.hpp"

namespace tarrow::lists_testing {

using namespace std::chrono_literals;
using namespace tarrow::dev;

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
    runtime = std::make_unique<Runtime>(workers(), 1);
    app = std::make_unique<RecordingApp>(*runtime);
    Settings settings;
    settings.data_folder = folder.path();
    settings.log_path = folder.path() / "launcher.log";
    app->register_launcher(std::move(settings));
    state = make_state();
    app->state().servers = state;
  }

  // Tasks stop before the state they use goes away.
  void TearDown() override {
    state.reset();
    if (runtime) runtime->stop();
    app.reset();
    runtime.reset();
  }

  virtual std::size_t workers() const { return 2; }

  [[nodiscard]] std::filesystem::path sequences_path() const { return folder.path() / "server-lists.json"; }

  // A new servers state over the accepted sequences on disk, as after a restart.
  // `endpoint` stands in for the test API's address when given.
  std::shared_ptr<ServersState> make_state(std::chrono::milliseconds read_timeout = 5s, std::string endpoint = {}) {
    HttpClientConfig config = api_client_builder();
    config.read_timeout = read_timeout;
    config.connect_timeout = 2s;
    ServersStateParts parts{
        .endpoint = {endpoint.empty() ? api.url("/lists") : std::move(endpoint), HttpClient::build(config).value()},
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
    auto events = app->json_events(kServersEvent);
    return events.empty() ? nlohmann::json() : events.back()["view"];
  }

  const ListState* list_state(const std::string& server) {
    auto data = state->lock_data();
    if (!data->listing) return nullptr;
    const auto it = data->listing->lists.find(server);
    held_state_ = it == data->listing->lists.end() ? std::nullopt : std::optional<ListState>(it->second);
    return held_state_ ? &*held_state_ : nullptr;
  }

  // What the lists wrote to the log.
  [[nodiscard]] std::vector<std::string> lists_log() const { return app->log_messages_starting("lists: "); }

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
  std::unique_ptr<Runtime> runtime;
  std::unique_ptr<RecordingApp> app;
  std::shared_ptr<ServersState> state;

 private:
  std::optional<ListState> held_state_;
};

}  // namespace tarrow::lists_testing
