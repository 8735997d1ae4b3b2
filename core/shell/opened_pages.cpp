#include "core/shell/opened_pages.hpp"

#include "core/shell/files.hpp"

namespace tarrow {

bool open_or_record_page(const Settings& settings, std::string_view page, const std::function<bool()>& open) {
  if (!settings.headless) return open();
  if (!settings.opened_pages) return false;
  return append_line(*settings.opened_pages, page).has_value();
}

}  // namespace tarrow
