#include "app/platform/uri_opener.hpp"

#include <gio/gio.h>

#include "app/platform/gobject.hpp"

namespace tarrow {

std::expected<void, std::string> open_uri(std::string_view uri) {
  const std::string text(uri);
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &raw)) return {};
  GErrorPtr error(raw);
  return std::unexpected(std::string(error ? error->message : "no handler"));
}

std::expected<void, std::string> open_folder_in_file_manager(const std::filesystem::path& folder) {
  GError* raw = nullptr;
  GCharPtr uri(g_filename_to_uri(folder.c_str(), nullptr, &raw));
  GErrorPtr error(raw);
  if (!uri) return std::unexpected(std::string(error ? error->message : "not an absolute path"));
  return open_uri(uri.get());
}

}  // namespace tarrow
