#include "core/install/install_source.hpp"

#include "core/install/installs_state.hpp"
#include "core/lists/fetch.hpp"
#include "core/lists/servers_state.hpp"

namespace tarrow {
namespace {

inline constexpr std::uint8_t kNoPermission = 0;
inline constexpr std::uint8_t kUnreachable = 1;

using Resolved = std::pair<std::optional<DownloadGrant>, std::uint8_t>;

Resolved no_grant(std::uint8_t status) { return {std::nullopt, status}; }

// Only a grant of exactly the asked group may address the group's files.
Resolved grant_for(std::optional<DownloadGrant> grant, std::string_view group) {
  if (!grant) return no_grant(kNoPermission);
  if (grant->group != group) return no_grant(kNoPermission);
  return {std::move(grant), kGrantHeld};
}

std::uint8_t status_of_fetch(FetchOutcome outcome) {
  switch (outcome) {
    case FetchOutcome::unreachable: return kUnreachable;
    case FetchOutcome::answered:
    case FetchOutcome::sign_in_refused:
    case FetchOutcome::unexpected:
    case FetchOutcome::superseded: return kNoPermission;
  }
  return kNoPermission;
}

}  // namespace

InstallSourceCache::InstallSourceCache(std::shared_ptr<InstallsState> installs, std::string group)
    : installs_(std::move(installs)), group_(std::move(group)) {}

asio::awaitable<std::pair<std::optional<DownloadGrant>, std::uint8_t>> resolve_install_source(
    std::shared_ptr<InstallsState> installs, std::string group, bool forced) {
  if (!installs || !installs->servers) co_return no_grant(kNoPermission);
  const std::shared_ptr<ServersState> servers = installs->servers;
  if (!forced) {
    if (auto held = servers->find_download_grant(group)) co_return grant_for(std::move(held), group);
  }
  const std::uint64_t generation = servers->generation();
  AccessTokenResult token = co_await servers->access_tokens().access_token();
  if (!token) co_return no_grant(token.error().unreachable ? kUnreachable : kNoPermission);
  // The token goes into the fetch and is dropped with it.
  const FetchOutcome outcome = co_await fetch_server_list(servers, std::move(*token), generation);
  if (outcome != FetchOutcome::answered) co_return no_grant(status_of_fetch(outcome));
  co_return grant_for(servers->find_download_grant(group), group);
}

namespace {

InstallSourceCache::Held held_of(Resolved resolved) {
  if (resolved.first) return std::move(*resolved.first);
  return resolved.second;
}

SourceGrant source_grant_of(const InstallSourceCache::Held& held, std::uint64_t generation) {
  if (const auto* grant = std::get_if<DownloadGrant>(&held)) return {*grant, kGrantHeld, generation};
  return {std::nullopt, std::get<std::uint8_t>(held), generation};
}

std::uint8_t status_of(const InstallSourceCache::Held& held) {
  if (std::holds_alternative<DownloadGrant>(held)) return kGrantHeld;
  return std::get<std::uint8_t>(held);
}

}  // namespace

asio::awaitable<SourceGrant> install_source(InstallSourceCache& cache) {
  const AsyncMutex::Guard guard = co_await cache.lock_.lock();
  if (!std::holds_alternative<std::monostate>(cache.held_)) co_return source_grant_of(cache.held_, cache.generation_);
  // Not forced: a grant the servers state already holds costs no request.
  cache.held_ = held_of(co_await resolve_install_source(cache.installs_, cache.group_, false));
  cache.generation_ = 0;
  co_return source_grant_of(cache.held_, cache.generation_);
}

asio::awaitable<std::uint8_t> install_source_status(InstallSourceCache& cache, std::uint64_t generation_seen) {
  const AsyncMutex::Guard guard = co_await cache.lock_.lock();
  // Another download of the job already replaced the grant this caller saw.
  if (!std::holds_alternative<std::monostate>(cache.held_) && cache.generation_ != generation_seen) {
    co_return status_of(cache.held_);
  }
  cache.held_ = held_of(co_await resolve_install_source(cache.installs_, cache.group_, true));
  cache.generation_ = generation_seen + 1;
  co_return status_of(cache.held_);
}

}  // namespace tarrow
