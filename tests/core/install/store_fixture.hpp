#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "../lists/lists_fixture.hpp"
#include "core/install/build_downloads.hpp"
#include "core/install/install_source.hpp"
#include "core/install/installs_state.hpp"
#include "download_store.hpp"

namespace tarrow::install_testing {

using namespace lists_testing;

// Stands in for the sign-in session: a token, no stored login, or a sign-in
// domain that can't be reached, switched by the test.
class SwitchTokens final : public AccessTokenSource {
 public:
  asio::awaitable<AccessTokenResult> access_token() override {
    ++calls;
    co_return current();
  }
  void set(AccessTokenResult result) {
    const std::lock_guard lock(mutex_);
    result_ = std::move(result);
  }
  std::atomic<int> calls = 0;

 private:
  AccessTokenResult current() {
    const std::lock_guard lock(mutex_);
    return result_;
  }
  std::mutex mutex_;
  AccessTokenResult result_ = std::string(kTestToken);
};

inline constexpr std::string_view kGroup = "eu";
inline constexpr std::string_view kServer = "alpha";

// Bytes that Zstandard can't shrink much, so a file's download is about its size.
inline std::string noise(std::size_t size, std::uint64_t seed) {
  std::string bytes(size, '\0');
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<char>(state & 0xFF);
  }
  return bytes;
}

// The launcher API and the download store of our own, a servers state, and
// the installs state whose store client and progress table a job uses.
class StoreTest : public ListsTest {
 protected:
  void SetUp() override {
    ListsTest::SetUp();
    ASSERT_TRUE(store.start());
    answer_with_grants({store.grant(kGroup)});
    use_api(api.url("/lists"));
  }

  void TearDown() override {
    installs.reset();
    ListsTest::TearDown();
  }

  // A fresh servers state (no lists, no grants) asking `lists_url`.
  void use_api(const std::string& lists_url) {
    HttpClientConfig config = api_client_builder();
    config.read_timeout = 5s;
    config.connect_timeout = 2s;
    ServersStateParts parts{
        .endpoint = {lists_url, HttpClient::build(config).value()},
        .installed_record = [](const std::string&) { return std::optional<InstalledSummary>(); },
        .list_key = ListKey::from_text(api.list_key_text()).value(),
        .accepted = read_accepted_sequences(sequences_path()).store,
        .access_tokens = switch_tokens,
        .signed_in = [] { return true; },
        .clock = [this] { return clock.now(); },
    };
    state = std::make_shared<ServersState>(*app, std::move(parts));
    app->state().servers = state;
    HttpClientConfig store_config = api_client_builder();
    store_config.read_timeout = store_read_timeout;
    store_config.connect_timeout = 2s;
    installs.reset(new InstallsState{HttpClient::build(store_config).value(), state,
                                     InstallProgress([this](std::string json) { app->emit("installs", json); })});
  }

  void answer_with_grants(std::vector<nlohmann::ordered_json> grants) {
    answer_with({signed_list(good_server(std::string(kServer), 1))}, {}, std::move(grants));
  }

  // The servers state holds the store's current grant, as after a refresh.
  void hold_grant() { ASSERT_EQ(fetch(), FetchOutcome::answered); }

  std::unique_ptr<InstallSourceCache> new_cache() { return std::make_unique<InstallSourceCache>(installs, "eu"); }

  SourceGrant source(InstallSourceCache& cache) { return run_task(app->runtime(), install_source(cache)); }
  std::uint8_t status(InstallSourceCache& cache, std::uint64_t seen) {
    return run_task(app->runtime(), install_source_status(cache, seen));
  }

  std::chrono::milliseconds store_read_timeout = 5s;
  DownloadStore store;
  std::shared_ptr<SwitchTokens> switch_tokens = std::make_shared<SwitchTokens>();
  std::shared_ptr<InstallsState> installs;
};

}  // namespace tarrow::install_testing
