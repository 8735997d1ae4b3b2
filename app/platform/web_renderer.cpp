#include "app/platform/web_renderer.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <system_error>

#include "core/shell/files.hpp"

namespace tarrow {

bool has_gpu_render_node(const std::filesystem::path& device_folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(device_folder, error)) {
    if (!entry.path().filename().string().starts_with("renderD")) continue;
    const UniqueFd node(::open(entry.path().c_str(), O_RDWR | O_CLOEXEC));
    if (node.is_open()) return true;
  }
  return false;
}

void choose_web_renderer(const std::filesystem::path& device_folder) {
  if (has_gpu_render_node(device_folder)) return;
  // Not overwriting: a renderer chosen in the environment stays.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

}  // namespace tarrow
