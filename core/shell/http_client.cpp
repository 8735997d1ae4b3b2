#include "core/shell/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <limits>
#include <list>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "core/shell/url.hpp"

namespace tarrow {
namespace {

using Clock = std::chrono::steady_clock;
using Completion = std::move_only_function<void(HttpResult)>;

// libcurl's largest receive buffer (CURL_MAX_READ_SIZE); its default is 16 KiB.
constexpr long kStreamedBufferSize = 512L * 1024;

struct CurlEasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
void ensure_curl_global() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> scheme_of(const std::string& url) {
  const CurlUrl handle = parse_curl_url(url, 0);
  if (!handle) return std::nullopt;
  return url_part(handle, CURLUPART_SCHEME);
}

// A header libcurl would pass on as it is: a line break in a value (a token
// from outside, say) would add headers of its own and a NUL would cut it short.
bool header_ok(const HttpHeader& header) {
  const auto& [name, value] = header;
  const bool name_ok = !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte >= 0x7f || c == ':';
  });
  const bool value_ok = std::none_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7f;
  });
  return name_ok && value_ok;
}

HttpErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return HttpErrorKind::timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION: return HttpErrorKind::connect;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return HttpErrorKind::bad_url;
    case CURLE_WRITE_ERROR:
    case CURLE_ABORTED_BY_CALLBACK: return HttpErrorKind::aborted;
    default: return HttpErrorKind::transport;
  }
}

// Why a transfer failed on the client's thread before libcurl ended it. The
// texts are literals, so recording one can't itself fail.
struct TransferFailure {
  HttpErrorKind kind;
  const char* text;
};

// One request in flight on the client's thread.
struct Transfer {
  std::unique_ptr<CURL, CurlEasyDeleter> easy;
  std::unique_ptr<curl_slist, CurlSlistDeleter> header_list;
  HttpRequest request;
  HttpResponse response;
  HttpStream stream;
  bool streamed = false;
  bool head_done = false;
  bool aborted = false;
  std::optional<TransferFailure> failure;
  std::uint64_t received = 0;
  Clock::time_point last_activity;
  bool connected = false;
  Completion done;

  [[nodiscard]] bool stopped() const { return aborted || failure.has_value(); }

  void finish_head() {
    if (head_done) return;
    head_done = true;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &response.status);
    // The caller sees the status first: a refused length is still an answer
    // with a status.
    if (streamed && stream.on_head && !stream.on_head(response)) aborted = true;
    const auto stated = response.stated_length();
    if (!aborted && stated && request.max_body_bytes && *stated > *request.max_body_bytes) {
      failure = TransferFailure{HttpErrorKind::too_large, "the answer states a length above the limit"};
    }
  }

  // Counts a piece of the body against the limit; false once it is passed.
  bool admit(std::size_t length) {
    received += length;
    if (!request.max_body_bytes || received <= *request.max_body_bytes) return true;
    failure = TransferFailure{HttpErrorKind::too_large, "the answer is longer than the limit"};
    return false;
  }
};

// libcurl is C: an exception must not unwind through it. One that a step
// lets out (out of memory in a body collector, say) fails that transfer,
// and libcurl is given `refusal`, which ends it.
template <class Step>
size_t guarded(Transfer& transfer, size_t refusal, Step&& step) noexcept {
  try {
    return std::forward<Step>(step)();
  } catch (const std::bad_alloc&) {
    transfer.failure = TransferFailure{HttpErrorKind::aborted, "out of memory while reading the answer"};
  } catch (...) {
    transfer.failure = TransferFailure{HttpErrorKind::aborted, "the answer's reader failed"};
  }
  return refusal;
}

// The blank line that ends a final head hands the status over at once, so a
// connection that breaks before or inside the body still has it.
size_t end_of_head(Transfer& transfer, size_t length) {
  long status = 0;
  curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return length;
  transfer.finish_head();
  return transfer.stopped() ? 0 : length;
}

size_t read_header(Transfer& transfer, std::string_view line) {
  const size_t length = line.size();
  transfer.last_activity = Clock::now();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line (after 100 Continue, for one) starts a new head.
    transfer.response.headers.clear();
    transfer.head_done = false;
    return length;
  }
  if (line.empty()) return end_of_head(transfer, length);
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  transfer.response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return length;
}

size_t read_body(Transfer& transfer, std::string_view chunk) {
  transfer.last_activity = Clock::now();
  transfer.finish_head();
  if (transfer.stopped() || !transfer.admit(chunk.size())) return CURL_WRITEFUNC_ERROR;
  if (!transfer.streamed) {
    transfer.response.body.append(chunk);
    return chunk.size();
  }
  if (transfer.stream.on_chunk && !transfer.stream.on_chunk(chunk)) {
    transfer.aborted = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return chunk.size();
}

size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  return guarded(transfer, 0, [&] { return read_header(transfer, std::string_view(data, size * count)); });
}

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  return guarded(transfer, CURL_WRITEFUNC_ERROR,
                 [&] { return read_body(transfer, std::string_view(data, size * count)); });
}

HttpError cancelled_error() { return HttpError{HttpErrorKind::cancelled, "the request was cancelled"}; }

bool cancel_requested(const Transfer& transfer) {
  return transfer.request.cancel && transfer.request.cancel->cancelled();
}

}  // namespace

struct HttpClient::Engine {
  explicit Engine(HttpClientConfig config_in) : config(config_in) {
    multi = curl_multi_init();
    thread = std::thread([this] { run(); });
  }

  ~Engine() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    curl_multi_wakeup(multi);
    thread.join();
    curl_multi_cleanup(multi);
  }

  void submit(HttpRequest request, std::optional<HttpStream> stream, Completion done) {
    if (config.https_only && scheme_of(request.url) != std::optional<std::string>("https")) {
      done(std::unexpected(HttpError{HttpErrorKind::bad_scheme, "only https addresses are allowed"}));
      return;
    }
    if (!std::all_of(request.headers.begin(), request.headers.end(), header_ok)) {
      done(std::unexpected(HttpError{HttpErrorKind::bad_header, "a header holds a control character"}));
      return;
    }
    if (request.cancel && request.cancel->cancelled()) {
      done(std::unexpected(cancelled_error()));
      return;
    }
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    transfer->streamed = stream.has_value();
    if (stream) transfer->stream = std::move(*stream);
    transfer->done = std::move(done);
    if (auto error = prepare(*transfer)) {
      transfer->done(std::unexpected(*error));
      return;
    }
    {
      std::lock_guard lock(mutex);
      if (stopping) {
        transfer->done(std::unexpected(HttpError{HttpErrorKind::cancelled, "the client is shutting down"}));
        return;
      }
      incoming.push_back(std::move(transfer));
    }
    curl_multi_wakeup(multi);
  }

  std::optional<HttpError> prepare(Transfer& transfer) {
    transfer.easy.reset(curl_easy_init());
    CURL* easy = transfer.easy.get();
    if (easy == nullptr) return HttpError{HttpErrorKind::transport, "couldn't make a request handle"};
    const HttpRequest& request = transfer.request;
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, config.https_only ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
    // A streamed body goes to its sink, often a file, from this one thread
    // for every transfer: large pieces mean few calls and few writes.
    if (transfer.streamed) curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kStreamedBufferSize);
    if (request.method == "GET") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      if (request.method == "POST" || !request.body.empty()) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
      }
    }
    curl_slist* list = nullptr;
    // Without this curl waits for 100 Continue before sending a larger body.
    list = curl_slist_append(list, "Expect:");
    for (const auto& [name, value] : request.headers) {
      list = curl_slist_append(list, (name + ": " + value).c_str());
    }
    transfer.header_list.reset(list);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    return std::nullopt;
  }

  void run() {
    std::list<std::unique_ptr<Transfer>> active;
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
        while (!incoming.empty()) {
          auto transfer = std::move(incoming.front());
          incoming.pop_front();
          transfer->last_activity = Clock::now();
          curl_multi_add_handle(multi, transfer->easy.get());
          active.push_back(std::move(transfer));
        }
      }
      drop_cancelled(active);
      int running = 0;
      curl_multi_perform(multi, &running);
      collect_finished(active);
      expire_idle(active);
      curl_multi_poll(multi, nullptr, 0, poll_interval_ms(), nullptr);
    }
    for (auto& transfer : active) {
      curl_multi_remove_handle(multi, transfer->easy.get());
      transfer->done(std::unexpected(HttpError{HttpErrorKind::cancelled, "the client is shutting down"}));
    }
    std::lock_guard lock(mutex);
    for (auto& transfer : incoming) {
      transfer->done(std::unexpected(HttpError{HttpErrorKind::cancelled, "the client is shutting down"}));
    }
    incoming.clear();
  }

  int poll_interval_ms() const {
    const auto read = config.read_timeout.count();
    return static_cast<int>(std::clamp<long long>(read / 10, 5, 100));
  }

  void collect_finished(std::list<std::unique_ptr<Transfer>>& active) {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      const CURLcode code = message->data.result;
      auto it = std::find_if(active.begin(), active.end(), [&](const auto& t) { return t->easy.get() == easy; });
      if (it == active.end()) continue;
      auto transfer = std::move(*it);
      active.erase(it);
      curl_multi_remove_handle(multi, easy);
      complete(*transfer, code);
    }
  }

  void complete(Transfer& transfer, CURLcode code) {
    // A body that never came (a 204, say) ends the head here.
    if (code == CURLE_OK)
      guarded(transfer, 0, [&] {
        transfer.finish_head();
        return size_t{0};
      });
    if (transfer.failure) {
      transfer.done(std::unexpected(HttpError{transfer.failure->kind, transfer.failure->text}));
      return;
    }
    if (transfer.aborted) {
      transfer.done(std::unexpected(HttpError{HttpErrorKind::aborted, "the request was stopped"}));
      return;
    }
    if (code != CURLE_OK) {
      transfer.done(std::unexpected(HttpError{kind_of(code), curl_easy_strerror(code)}));
      return;
    }
    transfer.done(std::move(transfer.response));
  }

  // A cancelled transfer leaves its connection at once rather than when its
  // answer ends, which may be never.
  void drop_cancelled(std::list<std::unique_ptr<Transfer>>& active) {
    for (auto it = active.begin(); it != active.end();) {
      if (!cancel_requested(**it)) {
        ++it;
        continue;
      }
      auto cancelled = std::move(*it);
      it = active.erase(it);
      curl_multi_remove_handle(multi, cancelled->easy.get());
      cancelled->done(std::unexpected(cancelled_error()));
    }
  }

  // libcurl's low-speed limit averages over seconds; the read time-out must
  // be the gap since the last piece, so it is timed here.
  void expire_idle(std::list<std::unique_ptr<Transfer>>& active) {
    const auto now = Clock::now();
    for (auto it = active.begin(); it != active.end();) {
      Transfer& transfer = **it;
      if (!transfer.connected) {
        curl_off_t pretransfer = 0;
        curl_easy_getinfo(transfer.easy.get(), CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        if (pretransfer > 0) {
          transfer.connected = true;
          transfer.last_activity = std::max(transfer.last_activity, now);
        }
      }
      const bool idle = transfer.connected && now - transfer.last_activity > config.read_timeout;
      if (!idle) {
        ++it;
        continue;
      }
      auto expired = std::move(*it);
      it = active.erase(it);
      curl_multi_remove_handle(multi, expired->easy.get());
      expired->done(std::unexpected(HttpError{HttpErrorKind::timeout, "no data arrived within the read time-out"}));
    }
  }

  HttpClientConfig config;
  CURLM* multi = nullptr;
  std::mutex mutex;
  bool stopping = false;
  std::deque<std::unique_ptr<Transfer>> incoming;
  std::thread thread;
};

namespace {

// Header names compare without regard to ASCII case; the locale plays no part.
bool same_header_name(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_header_name(key, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> HttpResponse::stated_length() const {
  const auto text = header("Content-Length");
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t length = 0;
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, length);
  if (error == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
  if (error != std::errc() || stop != end) return std::nullopt;
  return length;
}

std::vector<std::string_view> HttpResponse::headers_named(std::string_view name) const {
  std::vector<std::string_view> found;
  for (const auto& [key, value] : headers) {
    if (same_header_name(key, name)) found.push_back(value);
  }
  return found;
}

HttpClient::HttpClient(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}
HttpClient::~HttpClient() = default;

const HttpClientConfig& HttpClient::config() const { return engine_->config; }

std::expected<std::shared_ptr<HttpClient>, HttpError> HttpClient::build(HttpClientConfig config) {
  ensure_curl_global();
  auto engine = std::make_unique<Engine>(config);
  if (engine->multi == nullptr)
    return std::unexpected(HttpError{HttpErrorKind::transport, "couldn't start the client"});
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(engine)));
}

namespace {

// Hands a request to the engine and resumes the awaiting task with its result.
// A plain function object, not a lambda made inside a coroutine: g++ 12 copies
// such init-captures bitwise, which corrupts moved strings (GCC bug 100611,
// https://gcc.gnu.org/bugzilla/show_bug.cgi?id=100611); a lambda will do once
// the build needs a compiler with that fixed.
struct SubmitTransfer {
  HttpClient::Engine* engine;

  template <class Handler>
  void operator()(Handler&& handler, HttpRequest request, std::optional<HttpStream> stream) const {
    auto shared = std::make_shared<std::decay_t<Handler>>(std::forward<Handler>(handler));
    engine->submit(std::move(request), std::move(stream), [shared](HttpResult result) mutable {
      auto executor = asio::get_associated_executor(*shared);
      asio::post(executor, [shared, result = std::move(result)]() mutable { (*shared)(std::move(result)); });
    });
  }
};

}  // namespace

asio::awaitable<HttpResult> HttpClient::send(HttpRequest request) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(HttpResult)>(
      SubmitTransfer{engine_.get()}, asio::use_awaitable, std::move(request), std::optional<HttpStream>());
}

asio::awaitable<HttpResult> HttpClient::send_streamed(HttpRequest request, HttpStream stream) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(HttpResult)>(
      SubmitTransfer{engine_.get()}, asio::use_awaitable, std::move(request),
      std::optional<HttpStream>(std::move(stream)));
}

HttpClientConfig api_client_builder() {
  ensure_curl_global();
  return HttpClientConfig{};
}

std::expected<std::shared_ptr<HttpClient>, HttpError> api_client() { return HttpClient::build(api_client_builder()); }

std::expected<std::shared_ptr<HttpClient>, HttpError> api_client_https_only() {
  HttpClientConfig config = api_client_builder();
  config.https_only = true;
  return HttpClient::build(config);
}

}  // namespace tarrow
