#include "platform/gio_uri_opener.hpp"

#include <gio/gio.h>

#include <string>

namespace tarrow {

bool GioUriOpener::open(std::string_view uri) {
  const std::string text(uri);
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return launched != FALSE;
}

}  // namespace tarrow
