#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarrow {

using HttpHeader = std::pair<std::string, std::string>;

// Lets a caller end its request from any thread: the client takes the
// transfer off its connection, so the peer sees it close, and the request
// fails with `cancelled`.
class HttpCancel {
 public:
  void cancel() noexcept { cancelled_.store(true); }
  [[nodiscard]] bool cancelled() const noexcept { return cancelled_.load(); }

 private:
  std::atomic<bool> cancelled_{false};
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;
  // The most body bytes the caller takes: a stated length above it is
  // refused before the body is read, and the request ends as soon as more
  // arrives (kind `too_large`). None: no limit.
  std::optional<std::uint64_t> max_body_bytes = std::nullopt;
  std::shared_ptr<HttpCancel> cancel = nullptr;
};

struct HttpResponse {
  long status = 0;
  std::vector<HttpHeader> headers;
  std::string body;

  // The first header of that name (case-insensitive), or nullopt.
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
  // Every header of that name, in order (Set-Cookie comes several times).
  [[nodiscard]] std::vector<std::string_view> headers_named(std::string_view name) const;
  // The body's length when the head states it exactly (a Content-Length of
  // digits; the client applies no content coding). One too large for 64
  // bits reads as the largest, so every bound refuses it.
  [[nodiscard]] std::optional<std::uint64_t> stated_length() const;
};

enum class HttpErrorKind {
  bad_scheme,  // an HTTPS-only client was given another scheme; nothing was sent
  bad_url,
  bad_header,  // a header would hold a line break or another control byte; nothing was sent
  connect,     // the connection could not be made (refused, DNS, TLS)
  timeout,     // connect or read time-out
  transport,   // the connection broke or the answer was malformed
  aborted,     // the caller's body sink asked to stop, or failed (out of memory, say)
  cancelled,   // the caller cancelled the request, or the client was shut down
  too_large,   // the body is, or says it is, longer than the request's limit
};

struct HttpError {
  HttpErrorKind kind;
  std::string message;
};

using HttpResult = std::expected<HttpResponse, HttpError>;

// Callbacks of a streamed request, called on the client's own thread. Either
// may return false to abort the request (kind `aborted`).
struct HttpStream {
  std::move_only_function<bool(const HttpResponse& head)> on_head;
  std::move_only_function<bool(std::string_view chunk)> on_chunk;
};

// The one client configuration of launcher-API, sign-in and store requests.
struct HttpClientConfig {
  std::chrono::milliseconds connect_timeout{30'000};
  // The longest wait for the response head and then between body pieces.
  std::chrono::milliseconds read_timeout{30'000};
  bool https_only = false;
};

class HttpClient {
 public:
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  [[nodiscard]] static std::expected<std::shared_ptr<HttpClient>, HttpError> build(HttpClientConfig config);

  // Sends the request and reads the whole body.
  asio::awaitable<HttpResult> send(HttpRequest request);
  // Sends the request and hands the body to `stream` as it arrives; the
  // response then has an empty body.
  asio::awaitable<HttpResult> send_streamed(HttpRequest request, HttpStream stream);

  [[nodiscard]] const HttpClientConfig& config() const;

  struct Engine;

 private:
  explicit HttpClient(std::unique_ptr<Engine> engine);
  std::unique_ptr<Engine> engine_;
};

[[nodiscard]] HttpClientConfig api_client_builder();
[[nodiscard]] std::expected<std::shared_ptr<HttpClient>, HttpError> api_client();
[[nodiscard]] std::expected<std::shared_ptr<HttpClient>, HttpError> api_client_https_only();

}  // namespace tarrow
