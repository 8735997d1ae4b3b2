#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/update/release_manifest.hpp"
#include "core/update/update_signature.hpp"
#include "core/update/updater_settings.hpp"

namespace tarrow {

class HttpClient;

// The longest release manifest the launcher reads; a longer one fails the check.
inline constexpr std::uint64_t kReleaseManifestLimit = std::uint64_t{1024} * 1024;

enum class UpdaterErrorKind : std::uint8_t {
  bad_endpoint,  // the release-manifest address is no URL
  client,        // the HTTP client couldn't be made
  request,       // no whole answer: connection, time-out, cut-off body, refused scheme
  status,        // an answer outside 200-299
  manifest,      // the release manifest can't be read
};

struct UpdaterError {
  UpdaterErrorKind kind;
  std::string text;
};

// Bytes received so far and the size the answer announced, if it did.
using DownloadProgress = std::move_only_function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// The updater service as the update task uses it: one release-manifest
// address, one key, and update_version_newer to say whether a release is
// worth offering.
class Updater {
 public:
  Updater(std::shared_ptr<HttpClient> client, std::string endpoint, std::string key,
          std::uint64_t package_limit = kUpdatePackageLimit);

  // Fetches the manifest; none when it offers nothing newer for this build.
  asio::awaitable<std::expected<std::optional<OfferedRelease>, UpdaterError>> check();
  // Reads a manifest already fetched, with no request.
  [[nodiscard]] std::expected<std::optional<OfferedRelease>, UpdaterError> read_release(
      std::string_view raw_json) const;
  // Fetches the whole package, of at most the package limit, into memory.
  asio::awaitable<std::expected<std::string, UpdaterError>> download(std::string url, DownloadProgress progress);
  // Checks the package's signature with this updater's key.
  [[nodiscard]] std::expected<void, UpdateSignatureError> verify(const OfferedRelease& release,
                                                                 std::string_view package) const;

  [[nodiscard]] const std::string& key() const { return key_; }

 private:
  std::shared_ptr<HttpClient> client_;
  std::string endpoint_;
  std::string key_;
  std::uint64_t package_limit_;
};

// An updater with the configuration's client settings and key, or `key` in
// place of the configured one.
[[nodiscard]] std::expected<Updater, UpdaterError> build_updater(const UpdaterConfig& config, std::string_view endpoint,
                                                                 std::optional<std::string_view> key);

// The whole percent of a download; 0 while the size is unknown.
[[nodiscard]] std::uint8_t download_percent(std::uint64_t received, std::optional<std::uint64_t> total);

}  // namespace tarrow
