#pragma once

#include <httplib.h>

#include "loopback_listener.hpp"
#include "pacer.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarrow::dev {

// How the store answers one path, set by a test.
struct StoreRule {
  // Answered in place of the content, to the first `times` requests; after
  // those the path is served as usual.
  std::optional<int> status = std::nullopt;
  std::size_t times = std::numeric_limits<std::size_t>::max();
  // The status sent with the content in place of 200: another success.
  std::optional<int> success_status = std::nullopt;
  // Chunked, without a Content-Length.
  bool unstated_length = false;
  // Sent in place of the stored body (a wrong or an undecodable download).
  std::optional<std::string> body = std::nullopt;
  // Breaks the connection after this many body bytes; the head still states
  // the whole length unless `unstated_length`.
  std::optional<std::size_t> cut_after = std::nullopt;
  // Waits this long before the head (cut short when the store stops).
  std::chrono::milliseconds stall{0};
  // Waits before the head until the test releases the path.
  bool hold = false;
  // Sends this many body bytes, then waits until the test releases the path.
  std::optional<std::size_t> pause_after = std::nullopt;
};

// What one path was asked and sent.
struct PathCount {
  std::size_t requests = 0;
  std::uint64_t bytes = 0;
};

// A loopback download store: under "/store/clients/<group>/" each group's
// build manifests ("<build>/manifest.json") and Zstandard-compressed files
// ("files/<sha256 of the content>"), served only to requests that carry the
// group's current grant cookie (403 otherwise). Thread-safe; tests change
// its rules while it runs.
class DownloadStore {
 public:
  DownloadStore();
  ~DownloadStore();
  DownloadStore(const DownloadStore&) = delete;
  DownloadStore& operator=(const DownloadStore&) = delete;

  // Listens on 127.0.0.1 and `port` (0: a free one); false when it can't.
  [[nodiscard]] bool start(int port = 0);
  void stop();

  [[nodiscard]] int port() const { return listener_.port(); }
  [[nodiscard]] std::string url(std::string_view path = "") const;

  // The grant's base address of a group, ending in "/".
  [[nodiscard]] std::string base(std::string_view group) const;
  // The group's grant as the launcher API hands it out, with the current cookie.
  [[nodiscard]] nlohmann::ordered_json grant(std::string_view group);
  [[nodiscard]] std::string cookie_text(std::string_view group);
  // Gives the group a new cookie, so every grant handed out before is refused.
  void renew_cookie(std::string_view group);

  // The listed manifest path ("clients/<group>/<build>/manifest.json").
  std::string put_manifest(std::string_view group, std::uint64_t build, std::string document);
  // Stores `content` compressed; returns its digest text.
  std::string put_file(std::string_view group, std::string_view content);

  // Request paths, for rules and counts.
  [[nodiscard]] std::string file_path(std::string_view group, std::string_view digest) const;
  [[nodiscard]] std::string manifest_path(std::string_view group, std::uint64_t build) const;

  void set_rule(const std::string& path, StoreRule rule);
  void clear_rules();
  // Bytes a second for all the bodies together, as over a slow line; 0, the
  // default, sends each body as fast as the client takes it.
  void set_rate(std::uint64_t bytes_per_second) { pacer_.set_rate(bytes_per_second); }

  // Requests wait before their head while held, and are counted in flight.
  void hold_requests();
  void release_requests();
  // Lets the held or paused requests of `path` go on, now and later.
  void release(const std::string& path);

  [[nodiscard]] PathCount count(const std::string& path) const;
  // The stored body's bytes, as sent: a file's compressed size; 0 for a path with no body.
  [[nodiscard]] std::uint64_t body_size(const std::string& path) const;
  [[nodiscard]] std::size_t total_requests() const;
  [[nodiscard]] std::size_t in_flight() const;
  [[nodiscard]] std::size_t most_in_flight() const;
  // The Cookie header of every request, in order.
  [[nodiscard]] std::vector<std::string> cookies_seen() const;

 private:
  struct Answer {
    std::optional<int> status;
    std::shared_ptr<const std::string> body;
    StoreRule rule;
  };

  void serve(const httplib::Request& request, httplib::Response& response);
  // Takes the rule's status for this request, if it still has one to give.
  Answer answer_for(const httplib::Request& request);
  void wait_before_head(const std::string& path, const StoreRule& rule);
  void wait_until_released(const std::string& path);
  void send_body(const std::string& path, Answer answer, httplib::Response& response);
  void request_ended();
  [[nodiscard]] std::string cookie_locked(std::string_view group);

  httplib::Server server_;
  LoopbackListener listener_{server_};
  Pacer pacer_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool held_ = false;
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> bodies_;
  std::map<std::string, StoreRule, std::less<>> rules_;
  std::map<std::string, std::uint64_t, std::less<>> cookie_rounds_;
  std::set<std::string, std::less<>> released_;
  std::map<std::string, PathCount, std::less<>> counts_;
  std::vector<std::string> cookies_seen_;
  std::size_t in_flight_ = 0;
  std::size_t most_in_flight_ = 0;
};

// Zstandard-compresses `content` into one frame.
[[nodiscard]] std::string zstd_compress(std::string_view content);

}  // namespace tarrow::dev
