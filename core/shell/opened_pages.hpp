#pragma once

#include <functional>
#include <string_view>

#include "core/shell/settings.hpp"

namespace tarrow {

// Opens a page (a web address or a folder) with `open`, except in a headless
// launcher: there nothing is opened, the page is recorded as one line of the
// opened-pages file instead, and without that file the opening fails.
[[nodiscard]] bool open_or_record_page(const Settings& settings, std::string_view page,
                                       const std::function<bool()>& open);

}  // namespace tarrow
