#pragma once

#include <filesystem>

namespace tarrow {

// WebKit's DMA-BUF renderer on a software GL (no GPU, or a display such as
// Xvfb that offers none) costs about eight times the shared-memory renderer's
// CPU for the same page, and its web process dies with an invalid opcode
// within seconds. Without a GPU render node the launcher asks WebKit for the
// shared-memory renderer, unless the user chose a renderer already.
void choose_web_renderer(const std::filesystem::path& device_folder = "/dev/dri");

// Whether `device_folder` holds a render node this process may open.
[[nodiscard]] bool has_gpu_render_node(const std::filesystem::path& device_folder);

}  // namespace tarrow
