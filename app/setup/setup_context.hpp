#pragma once

#include <string>

#include "core/shell/log.hpp"
#include "core/shell/settings.hpp"

namespace tarrow {

class ShellApp;

// What the setup step hands to each subsystem's builder of shared records.
// `log` is the setup step's own log, before the launcher state holds it.
struct SetupContext {
  ShellApp& app;
  const Settings& settings;
  const std::string& identifier;
  const Logger& log;
};

}  // namespace tarrow
