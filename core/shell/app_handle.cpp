#include "core/shell/app_handle.hpp"

#include "core/shell/launcher.hpp"

namespace tarrow {

void log_line(const AppHandle& app, std::string_view message) {
  if (const Launcher* launcher = app.launcher()) write_log_line(*launcher, message);
}

}  // namespace tarrow
