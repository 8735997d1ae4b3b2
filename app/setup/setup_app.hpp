#pragma once

#include <expected>
#include <optional>
#include <string>

#include "core/shell/settings.hpp"
#include "core/update/updater_settings.hpp"

namespace tarrow {

class ShellApp;

// What start-up captures for the setup step.
struct SetupCapture {
  Settings settings;
  std::string identifier;
  std::optional<UpdaterSettings> updater;
};

// Runs once on the main thread when the event loop is ready: the log, the
// main window, the link scheme, every shared record, the two managed states
// and the start-up tasks, in that order. An error stops the start.
[[nodiscard]] std::expected<void, std::string> setup_app(ShellApp& app, const SetupCapture& capture);

}  // namespace tarrow
