#include "core/install/manifest.hpp"

#include <algorithm>
#include <iterator>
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

constexpr std::string_view kContractKeys[] = {"format", "launcher_contract"};

// The JSON reader keeps an integer beyond 64 bits only as a floating number,
// so telling it from a fraction takes the literal's own text. This notes, for
// each contract key of the root object, the text of its last floating value.
class ContractLiterals final : public nlohmann::json_sax<Json> {
 public:
  [[nodiscard]] const std::string* floating_text(std::string_view key) const {
    for (std::size_t i = 0; i < std::size(kContractKeys); ++i) {
      if (kContractKeys[i] == key) return floating_[i] ? &*floating_[i] : nullptr;
    }
    return nullptr;
  }

  bool null() override { return other_value(); }
  bool boolean(bool /*value*/) override { return other_value(); }
  bool number_integer(number_integer_t /*value*/) override { return other_value(); }
  bool number_unsigned(number_unsigned_t /*value*/) override { return other_value(); }
  bool number_float(number_float_t /*value*/, const string_t& text) override {
    if (auto* slot = root_slot()) *slot = text;
    return true;
  }
  bool string(string_t& /*value*/) override { return other_value(); }
  bool binary(binary_t& /*value*/) override { return other_value(); }
  bool start_object(std::size_t /*elements*/) override { return enter(true); }
  bool key(string_t& key) override {
    if (depth_ == 1 && root_is_object_) key_ = key;
    return true;
  }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t /*elements*/) override { return enter(false); }
  bool end_array() override { return leave(); }
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& /*error*/) override {
    return false;
  }

 private:
  // The slot of the contract key whose value comes next at the root, if any.
  std::optional<std::string>* root_slot() {
    if (depth_ != 1 || !root_is_object_) return nullptr;
    for (std::size_t i = 0; i < std::size(kContractKeys); ++i) {
      if (kContractKeys[i] == key_) return &floating_[i];
    }
    return nullptr;
  }
  bool other_value() {
    if (auto* slot = root_slot()) slot->reset();
    return true;
  }
  bool enter(bool object) {
    if (depth_ == 0) root_is_object_ = object;
    if (depth_ != 0) other_value();
    ++depth_;
    return true;
  }
  bool leave() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  bool root_is_object_ = false;
  std::string key_;
  std::optional<std::string> floating_[std::size(kContractKeys)];
};

bool is_unsigned_integer_literal(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A floating value whose text is an integer literal: one beyond 64 bits.
bool has_integer_beyond_64_bits(std::string_view document, std::string_view key) {
  ContractLiterals literals;
  try {
    if (!Json::sax_parse(document.begin(), document.end(), &literals)) return false;
  } catch (const std::exception&) {
    return false;
  }
  const std::string* text = literals.floating_text(key);
  return text != nullptr && is_unsigned_integer_literal(*text);
}

// Looked at before the document is read as a manifest, so a later format
// whose shape this launcher can't read still says it is newer. Any integer
// of 2 or more counts, however large.
bool needs_newer_launcher(const Json& value, std::string_view document) {
  if (!value.is_object()) return false;
  for (const std::string_view key : kContractKeys) {
    const Json* member = json_member(value, key);
    if (member == nullptr) continue;
    const auto number = json_unsigned(*member);
    if (number && *number >= 2) return true;
    if (member->is_number_float() && has_integer_beyond_64_bits(document, key)) return true;
  }
  return false;
}

bool path_byte_ok(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// What file systems hold: a name of at most 255 bytes, a path of at most
// 4,096. Bounding the path as listed, before it is joined under the client
// folder, refuses it before anything on disk is touched.
constexpr std::size_t kMaxSegmentBytes = 255;
constexpr std::size_t kMaxPathBytes = 4096;

// Non-empty, "/"-separated segments that are neither empty nor "." or "..",
// and only bytes that mean the same on every file system.
bool single_path_ok(std::string_view path) {
  if (path.empty() || path.size() > kMaxPathBytes) return false;
  for (;;) {
    const auto slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (segment.size() > kMaxSegmentBytes) return false;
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
    if (last_wins && needs_newer_launcher(*last_wins, document)) return std::unexpected(ManifestError::newer_contract);
    return damaged;
  }
  if (!value) return damaged;
  if (needs_newer_launcher(*value, document)) return std::unexpected(ManifestError::newer_contract);
  auto manifest = read_manifest_shape(*value);
  if (!manifest || manifest->format != 1) return damaged;
  if (manifest->build != std::to_string(listed_build)) return damaged;
  if (!paths_ok(manifest->files)) return damaged;
  return std::move(*manifest);
}

}  // namespace tarrow
