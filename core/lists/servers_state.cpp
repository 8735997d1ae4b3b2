#include "core/lists/servers_state.hpp"

#include "build_settings.hpp"
#include "core/lists/fetch.hpp"
#include "core/lists/list_urls.hpp"
#include "core/lists/servers_hooks.hpp"
#include "core/shell/app_handle.hpp"
#include "core/shell/launcher.hpp"

namespace tarrow {

InstalledRecordLookup no_installed_records() {
  return [](const std::string&) { return std::optional<InstalledSummary>(); };
}

std::expected<ListsEndpoint, ListsSetupFailure> lists_endpoint(const std::optional<std::string>& base_address) {
  const std::string base = base_address.value_or(std::string(build::kApiBase));
  if (!parse_list_url(base)) {
    return std::unexpected(ListsSetupFailure{ListsSetupError::bad_api_address, "the launcher API's address"});
  }
  auto url = resolve_list_url(base, "/lists");
  if (!url) {
    return std::unexpected(ListsSetupFailure{ListsSetupError::bad_lists_endpoint, "an endpoint under the base"});
  }
  HttpClientConfig config = api_client_builder();
  // Plain HTTP only for the loopback override of a scripted run.
  config.https_only = !base_address.has_value();
  auto client = HttpClient::build(config);
  if (!client) return std::unexpected(ListsSetupFailure{ListsSetupError::client_build, client.error().message});
  return ListsEndpoint{std::move(*url), std::move(*client)};
}

ServersState::ServersState(AppHandle& app, ServersStateParts parts) : app_(app), parts_(std::move(parts)) {}

std::optional<ServerList> ServersState::find_server(std::string_view name) {
  auto data = lock_data();
  if (!data->listing) return std::nullopt;
  const auto& lists = data->listing->lists;
  const auto it = lists.find(std::string(name));
  if (it == lists.end()) return std::nullopt;
  if (const auto* listed = std::get_if<Listed>(&it->second)) return listed->list;
  return std::nullopt;
}

std::optional<DownloadGrant> ServersState::find_download_grant(std::string_view group) {
  auto data = lock_data();
  const auto it = data->grants.find(std::string(group));
  if (it == data->grants.end()) return std::nullopt;
  return it->second;
}

std::uint64_t ServersState::generation() { return lock_data()->generation; }

void forget_server_lists(ServersData& data) {
  ++data.generation;
  data.listing.reset();
  data.loading = true;
  data.problem.reset();
  data.last_refresh.reset();
  data.grants.clear();
}

asio::awaitable<void> refresh_servers(std::shared_ptr<ServersState> state, std::uint64_t generation) {
  if (!state->signed_in()) co_return;
  AccessTokenResult token = co_await state->access_tokens().access_token();
  if (!token) co_return;
  co_await fetch_server_list(state, std::move(*token), generation);
}

asio::awaitable<void> server_refresh_timer(AppHandle* app, std::chrono::steady_clock::duration period) {
  for (;;) {
    co_await sleep_for(period);
    if (Launcher* launcher = app->launcher()) start_servers_refresh(*launcher);
  }
}

void refresh_when_focused(AppHandle& app, FocusChange change) {
  if (change != FocusChange::gained) return;
  Launcher* launcher = app.launcher();
  if (launcher == nullptr || !launcher->servers) return;
  ServersState& state = *launcher->servers;
  const auto now = state.now();
  bool due = false;
  {
    auto data = state.lock_data();
    // A last refresh that lies after `now` is a clock oddity, not a due refresh.
    due = !data->last_refresh || (*data->last_refresh <= now && now - *data->last_refresh >= kFocusRefreshAge);
  }
  if (due) start_servers_refresh(*launcher);
}

}  // namespace tarrow
