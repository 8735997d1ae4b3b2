#include "core/update/release_manifest.hpp"

#include "core/shell/json_document.hpp"
#include "core/shell/url.hpp"
#include "core/update/update_version.hpp"

namespace tarrow {
namespace {

bool is_url(const std::string& text) { return parse_curl_url(text, 0) != nullptr; }

}  // namespace

std::expected<std::optional<OfferedRelease>, ManifestError> read_release_manifest(std::string_view raw_json) {
  auto document = parse_json_document(raw_json);
  if (!document || !document->is_object()) return std::unexpected(ManifestError::not_json);
  auto version = json_text(json_member(*document, "version"));
  if (!version || !is_semantic_version(*version)) return std::unexpected(ManifestError::bad_version);
  const Json* platforms = json_member(*document, "platforms");
  if (platforms == nullptr || !platforms->is_object()) return std::unexpected(ManifestError::no_platforms);
  const Json* platform = json_member(*platforms, kUpdatePlatform);
  if (platform == nullptr) return std::nullopt;
  if (!platform->is_object()) return std::unexpected(ManifestError::bad_platform);
  auto url = json_text(json_member(*platform, "url"));
  auto signature = json_text(json_member(*platform, "signature"));
  if (!url || !is_url(*url) || !signature) return std::unexpected(ManifestError::bad_platform);
  return OfferedRelease{std::move(*version),
                        std::move(*url),
                        std::move(*signature),
                        json_text(json_member(*document, "notes")),
                        json_text(json_member(*document, "pub_date")),
                        std::string(raw_json)};
}

std::string_view manifest_error_text(ManifestError error) {
  switch (error) {
    case ManifestError::not_json: return "the release manifest isn't a JSON object";
    case ManifestError::bad_version: return "the release manifest's version isn't a semantic version";
    case ManifestError::no_platforms: return "the release manifest has no platforms";
    case ManifestError::bad_platform: return "the release manifest's linux-x86_64 entry has no usable url or signature";
  }
  return "the release manifest isn't one";
}

}  // namespace tarrow
