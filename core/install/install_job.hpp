#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/install/install_failure.hpp"
#include "core/install/server_folder.hpp"
#include "core/lists/records.hpp"

namespace tarrow {

class AppHandle;
class PlayState;
class Runtime;
struct InstallsState;
struct Launcher;

// What one install or play of a server works from. It copies the build, so
// a later list does not change an install under way.
struct InstallContext {
  std::string server;
  std::string group;
  Build build;
  ServerFolder paths;
  // Set by a repair: the installed record is not trusted.
  bool repair = false;
};

enum class InstallOutcome : std::uint8_t {
  Ready = 0,   // the client folder holds the listed build
  Failed = 1,  // the install ended with a failure kind
  Busy = 2,    // an install of the server was already under way
};

inline constexpr std::uint64_t kManifestSizeCap = 4'194'304;

// None when the server is not on the held lists, has no running build, or
// its name gives no folder.
[[nodiscard]] std::optional<InstallContext> server_install_context(Launcher& launcher, std::string_view server,
                                                                   bool repair);

[[nodiscard]] std::string_view install_failure_log_line(InstallFailure kind);

// The command body: busy test, quick check, claim, the install, the outcome
// in the install-progress table, and the servers view published.
asio::awaitable<InstallOutcome> install_build(AppHandle& app, InstallContext context);

// What the repair command spawns: the install, then a pending self-update.
asio::awaitable<void> install_task(AppHandle& app, InstallContext context);

// The job proper; only install_build calls it.
asio::awaitable<std::expected<void, InstallFailure>> run_install(Runtime& runtime,
                                                                 std::shared_ptr<InstallsState> installs,
                                                                 std::shared_ptr<PlayState> play,
                                                                 const InstallContext& context);

}  // namespace tarrow
