#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/lists/accepted_sequences.hpp"
#include "core/lists/installed_summary.hpp"
#include "core/lists/list_key.hpp"
#include "core/lists/listing.hpp"
#include "core/shell/http_client.hpp"
#include "core/shell/locked_ref.hpp"
#include "core/shell/monotonic_clock.hpp"
#include "core/shell/runtime.hpp"
#include "core/signin/access_token.hpp"

namespace tarrow {

class AppHandle;
struct Launcher;

// Whether the sign-in view shows the user signed in right now.
using SignedInNow = std::function<bool()>;

inline constexpr std::chrono::steady_clock::duration kServerRefreshPeriod = std::chrono::seconds(180);
inline constexpr std::chrono::steady_clock::duration kFocusRefreshAge = std::chrono::seconds(15);

// The lists URL and the client that asks it.
struct ListsEndpoint {
  std::string url;
  std::shared_ptr<HttpClient> client;
};

// The base address is the API override, or the built-in address when none;
// only the built-in one restricts the client to HTTPS.
[[nodiscard]] std::expected<ListsEndpoint, ListsSetupFailure> lists_endpoint(
    const std::optional<std::string>& base_address);

// What the launcher knows about servers, behind the servers-data lock.
struct ServersData {
  std::optional<ServerListing> listing;
  // When the last fetch began its request.
  std::optional<std::chrono::steady_clock::time_point> last_refresh;
  std::uint64_t revision = 0;
  // Raised at every sign-out; a fetch asked for under an older one does nothing.
  std::uint64_t generation = 0;
  std::map<std::string, DownloadGrant> grants;
  // No fetch has ended since the start or the last sign-out.
  bool loading = true;
  std::optional<ListProblem> problem;
};

struct ServersStateParts {
  ListsEndpoint endpoint;
  InstalledRecordLookup installed_record;
  ListKey list_key;
  AcceptedSequences accepted;
  std::shared_ptr<AccessTokenSource> access_tokens;
  SignedInNow signed_in;
  MonotonicClock clock = steady_now;
};

// The one shared record of the server lists, made once by the setup step.
class ServersState {
 public:
  ServersState(AppHandle& app, ServersStateParts parts);
  ServersState(const ServersState&) = delete;
  ServersState& operator=(const ServersState&) = delete;

  [[nodiscard]] AppHandle& app() const { return app_; }
  [[nodiscard]] const ListsEndpoint& endpoint() const { return parts_.endpoint; }
  [[nodiscard]] const ListKey& list_key() const { return parts_.list_key; }
  [[nodiscard]] const InstalledRecordLookup& installed_record() const { return parts_.installed_record; }
  [[nodiscard]] AccessTokenSource& access_tokens() const { return *parts_.access_tokens; }
  [[nodiscard]] bool signed_in() const { return parts_.signed_in(); }
  [[nodiscard]] std::chrono::steady_clock::time_point now() const { return parts_.clock(); }

  [[nodiscard]] AsyncMutex& fetch_lock() { return fetch_lock_; }
  [[nodiscard]] LockedRef<ServersData> lock_data() { return {data_mutex_, data_}; }
  // Only a fetch takes it, under the servers-data lock.
  [[nodiscard]] LockedRef<AcceptedSequences> lock_accepted() { return {accepted_mutex_, parts_.accepted}; }

  // Copies, taken under the servers-data lock.
  [[nodiscard]] std::optional<ServerList> find_server(std::string_view name);
  [[nodiscard]] std::optional<DownloadGrant> find_download_grant(std::string_view group);
  [[nodiscard]] std::uint64_t generation();

 private:
  AppHandle& app_;
  ServersStateParts parts_;
  // Lock order: fetch_lock_ (held across a fetch's network waits), then
  // data_mutex_ (short sections only), then accepted_mutex_.
  AsyncMutex fetch_lock_;
  std::mutex data_mutex_;
  ServersData data_;
  std::mutex accepted_mutex_;
};

// Back to the start values, except the raised generation and the revision;
// the accepted sequences stay.
void forget_server_lists(ServersData& data);

// The refresh task: nothing unless the user is signed in and a token can be
// had; then one fetch, whose outcome is dropped.
asio::awaitable<void> refresh_servers(std::shared_ptr<ServersState> state, std::uint64_t generation);

// Starts a refresh every `period`, from the end of each sleep, for as long
// as the program runs; a turn before the launcher state exists is skipped.
asio::awaitable<void> server_refresh_timer(AppHandle* app,
                                           std::chrono::steady_clock::duration period = kServerRefreshPeriod);

enum class FocusChange { gained, lost };

// The window-event rule: gaining focus refreshes when no refresh ever began
// or the last began at least 15 seconds ago.
void refresh_when_focused(AppHandle& app, FocusChange change);

}  // namespace tarrow
