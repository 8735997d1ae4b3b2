#include "core/install/installed_record.hpp"

#include <limits>

#include "core/install/server_folder.hpp"
#include "core/shell/files.hpp"
#include "core/shell/json_document.hpp"
#include "core/shell/json_writer.hpp"

namespace tarrow {
namespace {

bool record_guards(std::span<const JsonPosition> path, std::string_view key) {
  if (path.empty()) return key == "manifestSha256" || key == "build" || key == "size" || key == "files";
  const bool in_files = path.size() == 2 && (json_position_is(path[0], "files") || json_position_is(path[0], 3));
  return in_files && (key == "path" || key == "size" || key == "modified");
}

std::optional<Stamp> stamp_from(const Json* path, const Json* size, const Json* modified) {
  auto read_path = json_text(path);
  auto read_size = json_unsigned(size);
  auto read_modified = json_unsigned(modified);
  if (!read_path || !read_size || !read_modified) return std::nullopt;
  return Stamp{std::move(*read_path), *read_size, *read_modified};
}

std::optional<Stamp> read_stamp_value(const Json& value) {
  if (value.is_object())
    return stamp_from(json_member(value, "path"), json_member(value, "size"), json_member(value, "modified"));
  if (value.is_array() && value.size() == 3) return stamp_from(&value[0], &value[1], &value[2]);
  return std::nullopt;
}

std::optional<Record> record_from(const Json* digest, const Json* build, const Json* size, const Json* files) {
  auto read_digest = json_text(digest);
  auto read_build = json_text(build);
  auto read_size = json_unsigned(size);
  auto read_files = json_list_of<Stamp>(files, read_stamp_value);
  if (!read_digest || !read_build || !read_size || !read_files) return std::nullopt;
  return Record{std::move(*read_digest), std::move(*read_build), *read_size, std::move(*read_files)};
}

std::optional<Record> read_record_value(const Json& value) {
  if (value.is_object()) {
    return record_from(json_member(value, "manifestSha256"), json_member(value, "build"), json_member(value, "size"),
                       json_member(value, "files"));
  }
  if (value.is_array() && value.size() == 4) return record_from(&value[0], &value[1], &value[2], &value[3]);
  return std::nullopt;
}

// A record lists what a manifest of at most 4 MiB lists, with a stamp where
// the manifest has a digest: four times that is far above any real record,
// and bounds what a file put in its place can make the reader take in.
constexpr std::uint64_t kInstalledRecordSizeCap = std::uint64_t{16} * 1024 * 1024;

}  // namespace

std::optional<Record> read_installed_record(const std::filesystem::path& record_path) {
  // Opened without blocking and only as a regular file: the servers view
  // reads records while it holds the servers-data lock.
  auto text = read_regular_file(record_path, kInstalledRecordSizeCap);
  if (!text) return std::nullopt;
  auto value = parse_json_document(*text, record_guards);
  if (!value) return std::nullopt;
  return read_record_value(*value);
}

std::string installed_record_json(const Record& record) {
  JsonWriter json(JsonWriter::Style::pretty);
  json.begin_object();
  json.key("manifestSha256").string(record.manifest_sha256);
  json.key("build").string(record.build);
  json.key("size").unsigned_integer(record.size);
  json.key("files").begin_array();
  for (const Stamp& stamp : record.files) {
    json.begin_object();
    json.key("path").string(stamp.path);
    json.key("size").unsigned_integer(stamp.size);
    json.key("modified").unsigned_integer(stamp.modified);
    json.end_object();
  }
  json.end_array();
  json.end_object();
  return json.take();
}

bool installed_record_matches(const Record& record, const std::filesystem::path& client_folder,
                              std::string_view listed_digest) {
  if (record.manifest_sha256 != listed_digest) return false;
  for (const Stamp& recorded : record.files) {
    const auto now = stamp_file(client_folder, recorded.path);
    if (!now || now->size != recorded.size || now->modified != recorded.modified) return false;
  }
  return true;
}

std::optional<Stamp> stamp_file(const std::filesystem::path& client_folder, std::string_view path) {
  const auto metadata = followed_file_metadata(client_folder / path);
  if (!metadata) return std::nullopt;
  const auto since_1970 = metadata->modified.time_since_epoch().count();
  if (since_1970 < 0) return std::nullopt;
  return Stamp{std::string(path), metadata->size, static_cast<std::uint64_t>(since_1970)};
}

std::expected<std::vector<Stamp>, std::string> stamp_files(const std::filesystem::path& client_folder,
                                                           std::span<const File> files) {
  std::vector<Stamp> stamps;
  stamps.reserve(files.size());
  for (const File& file : files) {
    auto stamp = stamp_file(client_folder, file.path);
    if (!stamp) return std::unexpected(file.path);
    stamps.push_back(std::move(*stamp));
  }
  return stamps;
}

std::optional<InstalledSummary> installed_record_for_server(const std::filesystem::path& data_folder,
                                                            std::string_view server) {
  const auto paths = server_folder(data_folder, server);
  if (!paths) return std::nullopt;
  auto record = read_installed_record(paths->record);
  if (!record) return std::nullopt;
  return InstalledSummary{std::move(record->manifest_sha256), std::move(record->build), record->size};
}

}  // namespace tarrow
