#include "core/install/manifest.hpp"

#include <limits>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/lists/list_text.hpp"
#include "core/shell/json_document.hpp"

namespace tarrow {
namespace {

std::optional<std::uint32_t> unsigned_32_of(const Json* value) {
  auto number = json_unsigned(value);
  if (!number || *number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*number);
}

// The manifest's own keys and each file's keys must not be said twice; any
// other repeat is an unknown key, skipped like the key itself.
bool manifest_guards(std::span<const JsonPosition> path, std::string_view key) {
  if (path.empty()) return key == "format" || key == "build" || key == "launcher_contract" || key == "files";
  const bool in_files = path.size() == 2 && (json_position_is(path[0], "files") || json_position_is(path[0], 3));
  return in_files && (key == "path" || key == "size" || key == "sha256");
}

std::optional<File> file_from(const Json* path, const Json* size, const Json* sha256) {
  auto read_path = json_text(path);
  auto read_size = json_unsigned(size);
  auto read_sha256 = json_text(sha256);
  if (!read_path || !read_size || !read_sha256) return std::nullopt;
  return File{std::move(*read_path), *read_size, std::move(*read_sha256)};
}

std::optional<File> read_file_value(const Json& value) {
  if (value.is_object())
    return file_from(json_member(value, "path"), json_member(value, "size"), json_member(value, "sha256"));
  if (value.is_array() && value.size() == 3) return file_from(&value[0], &value[1], &value[2]);
  return std::nullopt;
}

std::optional<Manifest> manifest_from(const Json* format, const Json* build, const Json* contract, const Json* files) {
  auto read_format = unsigned_32_of(format);
  auto read_build = json_text(build);
  auto read_contract = unsigned_32_of(contract);
  auto read_files = json_list_of<File>(files, read_file_value);
  if (!read_format || !read_build || !read_contract || !read_files) return std::nullopt;
  return Manifest{*read_format, std::move(*read_build), *read_contract, std::move(*read_files)};
}

std::optional<Manifest> read_manifest_shape(const Json& value) {
  if (value.is_object()) {
    return manifest_from(json_member(value, "format"), json_member(value, "build"),
                         json_member(value, "launcher_contract"), json_member(value, "files"));
  }
  if (value.is_array() && value.size() == 4) return manifest_from(&value[0], &value[1], &value[2], &value[3]);
  return std::nullopt;
}

// Looked at before the document is read as a manifest, so a later format
// whose shape this launcher can't read still says it is newer.
bool needs_newer_launcher(const Json& value) {
  if (!value.is_object()) return false;
  for (const char* key : {"format", "launcher_contract"}) {
    const auto number = json_unsigned(json_member(value, key));
    if (number && *number >= 2) return true;
  }
  return false;
}

bool path_byte_ok(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// Non-empty, "/"-separated segments that are neither empty nor "." or "..",
// and only bytes that mean the same on every file system.
bool single_path_ok(std::string_view path) {
  if (path.empty()) return false;
  for (;;) {
    const auto slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return false;
    for (const char c : segment) {
      if (!path_byte_ok(c)) return false;
    }
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

std::string ascii_lowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// Two paths that a case-insensitive file system would take for one entry,
// or a file that would have to be another file's folder, can't both be
// placed.
bool paths_ok(const std::vector<File>& files) {
  std::unordered_set<std::string> seen;
  seen.reserve(files.size());
  for (const File& file : files) {
    if (!single_path_ok(file.path) || !is_lower_hex_sha256(file.sha256)) return false;
    if (!seen.insert(ascii_lowered(file.path)).second) return false;
  }
  for (const File& file : files) {
    const std::string lowered = ascii_lowered(file.path);
    for (auto slash = lowered.find('/'); slash != std::string::npos; slash = lowered.find('/', slash + 1)) {
      if (seen.contains(lowered.substr(0, slash))) return false;
    }
  }
  return true;
}

}  // namespace

std::expected<Manifest, ManifestError> read_manifest_value(std::string_view document, std::uint64_t listed_build) {
  const auto damaged = std::unexpected(ManifestError::damaged);
  auto value = parse_json_document(document, manifest_guards);
  if (!value && value.error() == JsonDocumentError::repeated_key) {
    // A repeated key only fails the reading as a manifest; the contract check
    // comes first and looks at the value as parsed, where the last one holds.
    auto last_wins = parse_json_document(document);
    if (last_wins && needs_newer_launcher(*last_wins)) return std::unexpected(ManifestError::newer_contract);
    return damaged;
  }
  if (!value) return damaged;
  if (needs_newer_launcher(*value)) return std::unexpected(ManifestError::newer_contract);
  auto manifest = read_manifest_shape(*value);
  if (!manifest || manifest->format != 1) return damaged;
  if (manifest->build != std::to_string(listed_build)) return damaged;
  if (!paths_ok(manifest->files)) return damaged;
  return std::move(*manifest);
}

}  // namespace tarrow
