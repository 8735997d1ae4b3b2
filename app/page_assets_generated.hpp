#pragma once

#include <span>

#include "core/shell/page_assets.hpp"

namespace tarrow::generated {

// Written by the build from the page's build output (tools/embed_assets).
[[nodiscard]] PageAssetTable page_asset_table();
// The product icon, a 256-pixel PNG.
[[nodiscard]] std::span<const unsigned char> window_icon_png();

}  // namespace tarrow::generated
