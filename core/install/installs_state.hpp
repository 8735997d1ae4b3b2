#pragma once

#include <chrono>
#include <memory>

#include "core/install/install_progress.hpp"
#include "core/shell/http_client.hpp"

namespace tarrow {

class ServersState;
class Runtime;

// How long an install waits between looks at the running games; tests
// shorten it.
inline constexpr std::chrono::milliseconds kGameCheckInterval{250};

// The installs' part of the launcher state: the download-store client and
// the install-progress table, and the servers state the install source asks.
struct InstallsState {
  std::shared_ptr<HttpClient> store;
  std::shared_ptr<ServersState> servers;
  InstallProgress progress;
  std::chrono::milliseconds game_check_interval = kGameCheckInterval;
};

}  // namespace tarrow
