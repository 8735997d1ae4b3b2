#include "core/update/updater.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <new>
#include <system_error>

#include "core/shell/files.hpp"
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

std::string system_error_text(int code) { return std::generic_category().message(code); }

// The package as it arrives, kept in an unlinked file of its own rather than
// in memory: a host that sends up to the limit, or without end, costs disk
// space while the download lasts, not the launcher's memory. A whole package
// is read back in one allocation of its exact size.
class PackageSpool {
 public:
  static std::expected<PackageSpool, std::string> make() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) return std::unexpected(fmt::format("couldn't make the download's file: {}", error.message()));
    std::string name = (folder / "tarrow-launcher-download-XXXXXX").string();
    UniqueFd file(::mkostemp(name.data(), O_CLOEXEC));
    if (!file.is_open()) {
      return std::unexpected(fmt::format("couldn't make the download's file: {}", system_error_text(errno)));
    }
    ::unlink(name.c_str());
    return PackageSpool(std::move(file));
  }

  // False when the write failed; the error is kept for the download's text.
  bool append(std::string_view chunk) {
    if (auto written = write_all(file_, chunk); !written) {
      error_ = fmt::format("couldn't keep the download: {}", system_error_text(written.error().code));
      return false;
    }
    size_ += chunk.size();
    return true;
  }

  [[nodiscard]] std::uint64_t size() const { return size_; }
  [[nodiscard]] const std::optional<std::string>& error() const { return error_; }

  [[nodiscard]] std::expected<std::string, std::string> read_back() const {
    std::string bytes;
    try {
      bytes.resize(size_);
    } catch (const std::bad_alloc&) {
      return std::unexpected(std::string("out of memory for the package"));
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t got = ::pread(file_.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0)
        return std::unexpected(fmt::format("couldn't read the download back: {}", system_error_text(errno)));
      done += static_cast<std::size_t>(got);
    }
    return bytes;
  }

 private:
  explicit PackageSpool(UniqueFd file) : file_(std::move(file)) {}
  UniqueFd file_;
  std::uint64_t size_ = 0;
  std::optional<std::string> error_;
};

// What the package download keeps of its answer while it arrives on the
// client's thread.
struct PackageBody {
  long status = 0;
  std::optional<std::uint64_t> total = std::nullopt;
  PackageSpool spool;
  DownloadProgress progress = nullptr;
};

UpdaterError too_large_error(std::string_view what, std::uint64_t limit) {
  return UpdaterError{UpdaterErrorKind::request, fmt::format("the {} is longer than {} bytes", what, limit)};
}

}  // namespace

Updater::Updater(std::shared_ptr<HttpClient> client, std::string endpoint, std::string key, std::uint64_t package_limit)
    : client_(std::move(client)), endpoint_(std::move(endpoint)), key_(std::move(key)), package_limit_(package_limit) {}

asio::awaitable<std::expected<std::optional<OfferedRelease>, UpdaterError>> Updater::check() {
  HttpRequest request;
  request.url = endpoint_;
  request.headers.emplace_back("Accept", "application/json");
  request.max_body_bytes = kReleaseManifestLimit;
  const HttpResult result = co_await client_->send(std::move(request));
  if (!result && result.error().kind == HttpErrorKind::too_large) {
    co_return std::unexpected(too_large_error("release manifest", kReleaseManifestLimit));
  }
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
  request.max_body_bytes = package_limit_;
  auto spool = PackageSpool::make();
  if (!spool) co_return std::unexpected(UpdaterError{UpdaterErrorKind::request, std::move(spool.error())});
  PackageBody body{.spool = std::move(*spool), .progress = std::move(progress)};
  HttpStream stream;
  // Nothing of a failed answer's body is read.
  stream.on_head = [&body](const HttpResponse& head) {
    body.status = head.status;
    body.total = announced_size(head);
    return is_success(head.status);
  };
  stream.on_chunk = [&body](std::string_view chunk) {
    if (!body.spool.append(chunk)) return false;
    if (body.progress) body.progress(body.spool.size(), body.total);
    return true;
  };
  const HttpResult result = co_await client_->send_streamed(std::move(request), std::move(stream));
  if (body.status != 0 && !is_success(body.status)) {
    co_return std::unexpected(
        UpdaterError{UpdaterErrorKind::status, fmt::format("Download request failed with status: {}", body.status)});
  }
  if (body.spool.error()) co_return std::unexpected(UpdaterError{UpdaterErrorKind::request, *body.spool.error()});
  if (!result && result.error().kind == HttpErrorKind::too_large) {
    co_return std::unexpected(too_large_error("package", package_limit_));
  }
  if (!result) co_return std::unexpected(request_error(result.error()));
  auto bytes = body.spool.read_back();
  if (!bytes) co_return std::unexpected(UpdaterError{UpdaterErrorKind::request, std::move(bytes.error())});
  co_return std::move(*bytes);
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
  return Updater(std::move(*client), std::string(endpoint), std::string(key.value_or(config.pubkey)),
                 config.package_limit);
}

std::uint8_t download_percent(std::uint64_t received, std::optional<std::uint64_t> total) {
  if (!total || *total == 0) return 0;
  return static_cast<std::uint8_t>(std::min(received, *total) * 100 / *total);
}

}  // namespace tarrow
