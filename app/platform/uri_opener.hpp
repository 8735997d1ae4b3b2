#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarrow {

// Opens an address with the desktop's default handler (a browser for
// https, the file manager for a folder); does not wait for it.
[[nodiscard]] std::expected<void, std::string> open_uri(std::string_view uri);

// A folder opened in the file manager.
[[nodiscard]] std::expected<void, std::string> open_folder_in_file_manager(const std::filesystem::path& folder);

}  // namespace tarrow
