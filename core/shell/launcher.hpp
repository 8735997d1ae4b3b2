#pragma once

#include <memory>
#include <string_view>

#include "core/shell/log.hpp"
#include "core/shell/settings.hpp"

namespace tarrow {

class SignInSession;
class ServersState;
class PlayState;
struct InstallsState;

// The launcher's shared state, registered once by the setup step. Each
// subsystem record sits behind a lock of its own.
struct Launcher {
  Settings settings;
  std::shared_ptr<SignInSession> sign_in;
  std::shared_ptr<ServersState> servers;
  std::shared_ptr<PlayState> play;
  std::shared_ptr<InstallsState> installs;
  LockedLogger log;
};

inline void write_log_line(const Launcher& launcher, std::string_view message) { launcher.log.write_line(message); }

}  // namespace tarrow
