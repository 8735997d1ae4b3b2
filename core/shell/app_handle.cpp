#include "core/shell/app_handle.hpp"

#include "core/shell/launcher.hpp"

namespace tarrow {

std::expected<void, std::string> AppHandle::install_update_package(const PendingUpdate&) {
  return std::unexpected(std::string("this launcher has no updater service"));
}

void log_line(const AppHandle& app, std::string_view message) {
  if (const Launcher* launcher = app.launcher()) write_log_line(*launcher, message);
}

}  // namespace tarrow
