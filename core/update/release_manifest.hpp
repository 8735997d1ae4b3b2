#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarrow {

// The package target this build takes from a release manifest's "platforms".
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";

// A release as the update host offers it.
struct OfferedRelease {
  std::string version;
  std::string url;        // the package's address
  std::string signature;  // standard base64 of the package's minisign signature file
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string raw_json;  // the whole manifest, as fetched
};

enum class ManifestError : std::uint8_t {
  not_json,      // not one JSON object
  bad_version,   // "version" missing or no semantic version
  no_platforms,  // "platforms" missing or no object
  bad_platform,  // this build's entry lacks a usable "url" or "signature"
};

// The release a manifest offers this build; none when it has no entry for
// this build's platform. `raw_json` keeps the text given.
[[nodiscard]] std::expected<std::optional<OfferedRelease>, ManifestError> read_release_manifest(
    std::string_view raw_json);

[[nodiscard]] std::string_view manifest_error_text(ManifestError error);

}  // namespace tarrow
