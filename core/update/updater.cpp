#include "core/update/updater.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "core/shell/http_client.hpp"
#include "core/shell/log.hpp"
#include "core/shell/url.hpp"
#include "core/update/update_version.hpp"

namespace tarrow {
namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

// A Content-Length that reads as a number; anything else leaves the size unknown.
std::optional<std::uint64_t> announced_size(const HttpResponse& head) {
  const auto value = head.header("Content-Length");
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t size = 0;
  const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), size);
  if (error != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return size;
}

UpdaterError request_error(const HttpError& error) { return UpdaterError{UpdaterErrorKind::request, error.message}; }

// What the package download keeps of its answer while it arrives on the
// client's thread.
struct PackageBody {
  long status = 0;
  std::optional<std::uint64_t> total;
  std::string bytes;
  DownloadProgress progress;
};

}  // namespace

Updater::Updater(std::shared_ptr<HttpClient> client, std::string endpoint, std::string key)
    : client_(std::move(client)), endpoint_(std::move(endpoint)), key_(std::move(key)) {}

asio::awaitable<std::expected<std::optional<OfferedRelease>, UpdaterError>> Updater::check() {
  HttpRequest request;
  request.url = endpoint_;
  request.headers.emplace_back("Accept", "application/json");
  const HttpResult result = co_await client_->send(std::move(request));
  if (!result) co_return std::unexpected(request_error(result.error()));
  if (!is_success(result->status)) {
    co_return std::unexpected(UpdaterError{
        UpdaterErrorKind::status, fmt::format("Release manifest request failed with status: {}", result->status)});
  }
  co_return read_release(result->body);
}

std::expected<std::optional<OfferedRelease>, UpdaterError> Updater::read_release(std::string_view raw_json) const {
  auto release = read_release_manifest(raw_json);
  if (!release) {
    return std::unexpected(UpdaterError{UpdaterErrorKind::manifest, std::string(manifest_error_text(release.error()))});
  }
  if (!*release || !update_version_newer(kLauncherVersion, (*release)->version)) return std::nullopt;
  return std::move(*release);
}

asio::awaitable<std::expected<std::string, UpdaterError>> Updater::download(std::string url,
                                                                            DownloadProgress progress) {
  HttpRequest request;
  request.url = std::move(url);
  request.headers.emplace_back("Accept", "application/octet-stream");
  PackageBody body;
  body.progress = std::move(progress);
  HttpStream stream;
  // Nothing of a failed answer's body is read.
  stream.on_head = [&body](const HttpResponse& head) {
    body.status = head.status;
    body.total = announced_size(head);
    return is_success(head.status);
  };
  stream.on_chunk = [&body](std::string_view chunk) {
    body.bytes.append(chunk);
    if (body.progress) body.progress(body.bytes.size(), body.total);
    return true;
  };
  const HttpResult result = co_await client_->send_streamed(std::move(request), std::move(stream));
  if (body.status != 0 && !is_success(body.status)) {
    co_return std::unexpected(
        UpdaterError{UpdaterErrorKind::status, fmt::format("Download request failed with status: {}", body.status)});
  }
  if (!result) co_return std::unexpected(request_error(result.error()));
  co_return std::move(body.bytes);
}

std::expected<void, UpdateSignatureError> Updater::verify(const OfferedRelease& release,
                                                          std::string_view package) const {
  return check_update_signature(key_, release.signature, package, release.version);
}

std::expected<Updater, UpdaterError> build_updater(const UpdaterConfig& config, std::string_view endpoint,
                                                   std::optional<std::string_view> key) {
  if (parse_curl_url(endpoint, 0) == nullptr) {
    return std::unexpected(UpdaterError{UpdaterErrorKind::bad_endpoint, "the release manifest address isn't a URL"});
  }
  HttpClientConfig client_config;
  client_config.connect_timeout = config.connect_timeout;
  client_config.read_timeout = config.read_timeout;
  client_config.https_only = !config.insecure_transport;
  auto client = HttpClient::build(client_config);
  if (!client) {
    return std::unexpected(UpdaterError{UpdaterErrorKind::client,
                                        fmt::format("couldn't make the update client: {}", client.error().message)});
  }
  return Updater(std::move(*client), std::string(endpoint), std::string(key.value_or(config.pubkey)));
}

std::uint8_t download_percent(std::uint64_t received, std::optional<std::uint64_t> total) {
  if (!total || *total == 0) return 0;
  return static_cast<std::uint8_t>(std::min(received, *total) * 100 / *total);
}

}  // namespace tarrow
