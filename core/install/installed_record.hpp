#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/install/manifest.hpp"
#include "core/lists/installed_summary.hpp"

namespace tarrow {

// One installed file as it looked right after placing.
struct Stamp {
  std::string path;
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  // nanoseconds since 1970-01-01 UTC
  bool operator==(const Stamp&) const = default;
};

// The installed record of a client folder.
struct Record {
  std::string manifest_sha256;
  std::string build;
  std::uint64_t size = 0;
  std::vector<Stamp> files;
  bool operator==(const Record&) const = default;
};

// Nullopt for anything but one whole record in either JSON form.
[[nodiscard]] std::optional<Record> read_installed_record(const std::filesystem::path& record_path);
// The record's pretty JSON, as placing writes it.
[[nodiscard]] std::string installed_record_json(const Record& record);
[[nodiscard]] bool installed_record_matches(const Record& record, const std::filesystem::path& client_folder,
                                            std::string_view listed_digest);
[[nodiscard]] std::optional<Stamp> stamp_file(const std::filesystem::path& client_folder, std::string_view path);
// The error is the relative path of the first file that gets no stamp.
[[nodiscard]] std::expected<std::vector<Stamp>, std::string> stamp_files(const std::filesystem::path& client_folder,
                                                                         std::span<const File> files);
[[nodiscard]] std::optional<InstalledSummary> installed_record_for_server(const std::filesystem::path& data_folder,
                                                                          std::string_view server);

}  // namespace tarrow
