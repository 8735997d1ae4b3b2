#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tarrow {

// The three paths of one server's client under the data folder.
struct ServerFolder {
  std::filesystem::path folder;   // D/servers/N
  std::filesystem::path staging;  // D/servers/N.download
  std::filesystem::path record;   // D/servers/N.installed.json
};

// Nullopt unless the name is non-empty and made only of a-z, 0-9 and "-",
// so no name can reach outside "servers". Touches no disk.
[[nodiscard]] std::optional<ServerFolder> server_folder(const std::filesystem::path& data_folder,
                                                        std::string_view server);

}  // namespace tarrow
