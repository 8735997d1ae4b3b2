#include "core/install/build_downloads.hpp"

#include <algorithm>
#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <charconv>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <variant>

#include "core/install/install_source.hpp"
#include "core/install/installs_state.hpp"
#include "core/install/unpack.hpp"
#include "core/shell/files.hpp"
#include "core/shell/http_client.hpp"
#include "core/shell/runtime.hpp"
#include "core/shell/url.hpp"

namespace tarrow {
namespace {

using DownloadResult = std::expected<void, InstallFailure>;

// The grant's base is an absolute URL of any scheme the client may take.
constexpr unsigned int kUrlFlags = CURLU_NON_SUPPORT_SCHEME;

InstallFailure failure_of_status(std::uint8_t status) {
  return status == 0 ? InstallFailure::NoPermission : InstallFailure::Unreachable;
}

bool refused_status(long status) { return status == 403 || status == 404; }
bool success_status(long status) { return status >= 200 && status <= 299; }

// How one request of one download ended.
struct StoreRefused {};
using RequestEnd = std::variant<std::monostate, StoreRefused, InstallFailure>;

// One request's body on its way to the download file. The client calls the
// stream's callbacks on its own thread while the download's task waits.
class BodyToFile {
 public:
  BodyToFile(InstallProgress& progress, std::string_view server, const UniqueFd& file, std::uint64_t size)
      : progress_(progress), server_(server), file_(file), size_(size), bound_(download_bound(size)) {}

  HttpStream stream() {
    return {[this](const HttpResponse& head) { return on_head(head); },
            [this](std::string_view chunk) { return on_chunk(chunk); }};
  }

  // What the request came to, given what the client returned.
  [[nodiscard]] RequestEnd end_of(const HttpResult& result) {
    if (!std::holds_alternative<std::monostate>(end_)) return end_;
    if (!result) return InstallFailure::Unreachable;
    if (!head_seen_ && !on_head(*result)) return end_;
    if (stated_ && received_ != *stated_) return InstallFailure::Unreachable;
    return std::monostate{};
  }

  [[nodiscard]] std::uint64_t reported() const { return reported_; }

 private:
  bool stop(RequestEnd end) {
    end_ = end;
    return false;
  }

  bool on_head(const HttpResponse& head) {
    head_seen_ = true;
    if (refused_status(head.status)) return stop(StoreRefused{});
    if (!success_status(head.status)) return stop(InstallFailure::Unreachable);
    stated_ = head.stated_length();
    // Too large before a byte of the body is read.
    if (stated_ && *stated_ > bound_) return stop(InstallFailure::FileMismatch);
    return true;
  }

  bool on_chunk(std::string_view chunk) {
    if (chunk.size() > bound_ - received_) return stop(InstallFailure::FileMismatch);
    if (!write_all(file_, chunk)) return stop(InstallFailure::WriteFailed);
    received_ += chunk.size();
    report_share();
    return true;
  }

  // With a stated length the bar moves by the share received; without one
  // the whole size is added at the end.
  void report_share() {
    if (!stated_ || *stated_ == 0) return;
    using Wide = unsigned __int128;
    const auto share = static_cast<std::uint64_t>(static_cast<Wide>(received_) * size_ / *stated_);
    const std::uint64_t target = std::min(size_, share);
    if (target <= reported_) return;
    progress_.add_install_progress(server_, target - reported_);
    reported_ = target;
  }

  InstallProgress& progress_;
  std::string_view server_;
  const UniqueFd& file_;
  std::uint64_t size_;
  std::uint64_t bound_;
  bool head_seen_ = false;
  std::optional<std::uint64_t> stated_;
  std::uint64_t received_ = 0;
  std::uint64_t reported_ = 0;
  RequestEnd end_;
};

// What every download of one stage shares.
struct Stage {
  Runtime& runtime;
  InstallsState& installs;
  InstallSourceCache& source;
  std::filesystem::path staging;
  std::string server;
};

// Opened on the blocking pool like all of a download's file work: a slow or
// stalled disk then holds up no task of the run-time.
FileResult<UniqueFd> open_download_file(const std::filesystem::path& download) noexcept {
  try {
    return open_own_file_for_writing(download);
  } catch (...) {
    return std::unexpected(FileError{});
  }
}

asio::awaitable<RequestEnd> fetch_into(Stage& stage, std::string url, const DownloadGrant& grant,
                                       const std::filesystem::path& download, std::uint64_t size) {
  auto file = co_await stage.runtime.run_blocking([&download]() noexcept { return open_download_file(download); });
  if (!file) co_return InstallFailure::WriteFailed;
  BodyToFile body(stage.installs.progress, stage.server, *file, size);
  HttpRequest request;
  request.url = std::move(url);
  request.headers.emplace_back("Cookie", grant.cookies);
  const HttpResult result = co_await stage.installs.store->send_streamed(std::move(request), body.stream());
  RequestEnd end = body.end_of(result);
  const bool closed = co_await stage.runtime.run_blocking([&file]() noexcept { return file->close().has_value(); });
  if (std::holds_alternative<std::monostate>(end) && !closed) end = InstallFailure::WriteFailed;
  if (!std::holds_alternative<std::monostate>(end)) {
    if (body.reported() > 0) stage.installs.progress.take_back_install_progress(stage.server, body.reported());
  } else {
    // A finished download has added exactly its listed size.
    stage.installs.progress.add_install_progress(stage.server, size - body.reported());
  }
  co_return end;
}

// The blocking-pool job of a finished download: unpacks and checks it, then
// gives an accepted content its digest's name or clears away a refused one.
DownloadResult unpack_and_stage(const FetchItem& item, const std::filesystem::path& download,
                                const std::filesystem::path& staged) noexcept {
  try {
    std::filesystem::path unpacked = staged;
    unpacked += ".part";
    const UnpackResult unpacked_result = unpack_file_blocking(download, unpacked, item.digest, item.size);
    std::error_code ignored;
    if (!unpacked_result) return std::unexpected(InstallFailure::WriteFailed);
    if (*unpacked_result == Unpacked::mismatch) {
      std::filesystem::remove(download, ignored);
      std::filesystem::remove(unpacked, ignored);
      return std::unexpected(InstallFailure::FileMismatch);
    }
    std::filesystem::remove(download, ignored);
    if (!rename_replacing(unpacked, staged)) return std::unexpected(InstallFailure::WriteFailed);
    return {};
  } catch (...) {
    return std::unexpected(InstallFailure::WriteFailed);
  }
}

asio::awaitable<DownloadResult> stage_download(Stage& stage, const FetchItem& item,
                                               const std::filesystem::path& download,
                                               const std::filesystem::path& staged) {
  co_return co_await stage.runtime.run_blocking([&]() noexcept { return unpack_and_stage(item, download, staged); });
}

// One item, with one fresh grant if the store refuses the first.
asio::awaitable<DownloadResult> download_one(Stage& stage, const FetchItem& item) {
  const auto [download, staged] = zst_part_path(stage.staging, item.digest);
  bool re_resolved = false;
  for (;;) {
    const SourceGrant source = co_await install_source(stage.source);
    if (!source.grant) co_return std::unexpected(failure_of_status(source.status));
    auto url = resolve_url_reference(source.grant->base, "files/" + item.digest, kUrlFlags);
    if (!url) co_return std::unexpected(InstallFailure::ManifestDigest);
    const RequestEnd end = co_await fetch_into(stage, std::move(*url), *source.grant, download, item.size);
    if (const auto* kind = std::get_if<InstallFailure>(&end)) co_return std::unexpected(*kind);
    if (std::holds_alternative<std::monostate>(end)) co_return co_await stage_download(stage, item, download, staged);
    if (re_resolved) co_return std::unexpected(InstallFailure::FileRefused);
    re_resolved = true;
    const std::uint8_t status = co_await install_source_status(stage.source, source.generation);
    if (status != kGrantHeld) co_return std::unexpected(failure_of_status(status));
  }
}

// Hands out the fetch list's items in order and keeps the first failure to end.
class WorkQueue {
 public:
  explicit WorkQueue(std::vector<FetchItem> items) : items_(std::move(items)) {}

  std::optional<FetchItem> next() {
    const std::lock_guard lock(mutex_);
    if (next_ == items_.size()) return std::nullopt;
    return items_[next_++];
  }

  void ended(const DownloadResult& result) {
    const std::lock_guard lock(mutex_);
    if (!result && !first_failure_) first_failure_ = result.error();
  }

  [[nodiscard]] DownloadResult outcome() {
    const std::lock_guard lock(mutex_);
    if (first_failure_) return std::unexpected(*first_failure_);
    return {};
  }

 private:
  std::mutex mutex_;
  std::vector<FetchItem> items_;
  std::size_t next_ = 0;
  std::optional<InstallFailure> first_failure_;
};

// Resumes the awaiting task once every worker has ended.
class WorkersJoin {
 public:
  explicit WorkersJoin(std::size_t workers) : remaining_(workers) {}

  void worker_ended() {
    std::move_only_function<void()> resume;
    {
      const std::lock_guard lock(mutex_);
      if (--remaining_ > 0 || !waiter_) return;
      resume = std::move(waiter_);
    }
    resume();
  }

  asio::awaitable<void> all_ended() {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this](auto handler) {
          std::unique_lock lock(mutex_);
          if (remaining_ > 0) {
            waiter_ = [handler = std::move(handler)]() mutable {
              auto executor = asio::get_associated_executor(handler);
              asio::dispatch(executor, std::move(handler));
            };
            return;
          }
          lock.unlock();
          auto executor = asio::get_associated_executor(handler);
          asio::dispatch(executor, std::move(handler));
        },
        asio::use_awaitable);
  }

 private:
  std::mutex mutex_;
  std::size_t remaining_;
  std::move_only_function<void()> waiter_;
};

// Takes items until none are left; a failure stops only its own download.
asio::awaitable<void> download_worker(Stage& stage, WorkQueue& queue) {
  while (auto item = queue.next()) {
    DownloadResult result = std::unexpected(InstallFailure::WriteFailed);
    try {
      result = co_await download_one(stage, *item);
    } catch (...) {
      // A download that ends abnormally counts as one that couldn't write.
    }
    queue.ended(result);
  }
}

}  // namespace

std::pair<std::filesystem::path, std::filesystem::path> zst_part_path(const std::filesystem::path& folder,
                                                                      std::string_view name) {
  std::filesystem::path staged = folder / name;
  std::filesystem::path download = staged;
  download += ".zst.part";
  return {std::move(download), std::move(staged)};
}

asio::awaitable<std::expected<void, InstallFailure>> download_build_files(Runtime& runtime, InstallsState& installs,
                                                                          InstallSourceCache& source,
                                                                          std::filesystem::path staging,
                                                                          std::string server,
                                                                          std::vector<FetchItem> fetch_list) {
  Stage stage{runtime, installs, source, std::move(staging), std::move(server)};
  const std::size_t workers = std::min(kDownloadsAtOnce, fetch_list.size());
  WorkQueue queue(std::move(fetch_list));
  WorkersJoin join(workers);
  const auto executor = co_await asio::this_coro::executor;
  for (std::size_t i = 0; i < workers; ++i) {
    asio::co_spawn(executor, download_worker(stage, queue),
                   [&join](const std::exception_ptr&) { join.worker_ended(); });
  }
  co_await join.all_ended();
  co_return queue.outcome();
}

}  // namespace tarrow
