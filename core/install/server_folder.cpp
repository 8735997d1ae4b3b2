#include "core/install/server_folder.hpp"

#include <algorithm>
#include <string>

namespace tarrow {

std::optional<ServerFolder> server_folder(const std::filesystem::path& data_folder, std::string_view server) {
  const bool allowed = !server.empty() && std::all_of(server.begin(), server.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!allowed) return std::nullopt;
  const std::filesystem::path servers = data_folder / "servers";
  const std::string name(server);
  return ServerFolder{servers / name, servers / (name + ".download"), servers / (name + ".installed.json")};
}

}  // namespace tarrow
