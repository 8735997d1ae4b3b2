#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tarrow {

// What the servers view needs of a server's installed record: the record
// without its file list.
struct InstalledSummary {
  std::string manifest_sha256;
  std::string build;
  std::uint64_t size = 0;
};

// From a server name to its installed record, or none. The servers view
// calls it once per row while it holds the servers-data lock.
using InstalledRecordLookup = std::function<std::optional<InstalledSummary>(const std::string& server)>;

// A lookup that finds no record anywhere.
[[nodiscard]] InstalledRecordLookup no_installed_records();

}  // namespace tarrow
