#pragma once

#include <memory>

#include "core/install/install_progress.hpp"
#include "core/shell/http_client.hpp"

namespace tarrow {

class ServersState;
class Runtime;

// The installs' part of the launcher state: the download-store client and
// the install-progress table, and the servers state the install source asks.
struct InstallsState {
  std::shared_ptr<HttpClient> store;
  std::shared_ptr<ServersState> servers;
  InstallProgress progress;
};

}  // namespace tarrow
