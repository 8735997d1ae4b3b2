#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/lists/records.hpp"
#include "core/shell/runtime.hpp"

namespace tarrow {

struct InstallsState;

// Why no grant: 0 no permission, 1 unreachable; 255 means a grant is held.
inline constexpr std::uint8_t kGrantHeld = 255;

// A grant, or the status that stands for its absence, with the generation at
// which it was taken.
struct SourceGrant {
  std::optional<DownloadGrant> grant;
  std::uint8_t status = kGrantHeld;
  std::uint64_t generation = 0;
};

// One install job's source: every download of the job shares its grant, and
// the first refusal of a stale grant replaces it for all of them.
class InstallSourceCache {
 public:
  InstallSourceCache(std::shared_ptr<InstallsState> installs, std::string group);

  // Nothing resolved yet, a grant, or the status byte of the failure.
  using Held = std::variant<std::monostate, DownloadGrant, std::uint8_t>;

 private:
  friend asio::awaitable<SourceGrant> install_source(InstallSourceCache& cache);
  friend asio::awaitable<std::uint8_t> install_source_status(InstallSourceCache& cache, std::uint64_t generation_seen);

  std::shared_ptr<InstallsState> installs_;
  std::string group_;
  // Held across a resolution's network requests, so the job's downloads wait
  // for one resolution instead of each starting its own.
  AsyncMutex lock_;
  std::uint64_t generation_ = 0;
  Held held_;
};

asio::awaitable<SourceGrant> install_source(InstallSourceCache& cache);
asio::awaitable<std::uint8_t> install_source_status(InstallSourceCache& cache, std::uint64_t generation_seen);
asio::awaitable<std::pair<std::optional<DownloadGrant>, std::uint8_t>> resolve_install_source(
    std::shared_ptr<InstallsState> installs, std::string group, bool forced);

}  // namespace tarrow
