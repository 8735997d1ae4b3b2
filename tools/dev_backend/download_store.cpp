/*
 * Keeps build manifests and compressed files in memory, keyed by request path, and serves them
 * over loopback HTTP with scripted faults. The put methods fill bodies_; each request then runs
 * through serve, which has answer_for settle the status, the body and a copy of the rule under one
 * lock, waits as that rule says, and hands the body to a content provider that httplib calls piece
 * by piece after serve has returned. mutex_ guards the maps, flags and counters, and wake_ signals
 * a release, the end of a hold and the stop. Each request counted in flight must reach
 * request_ended once.
 */
#include "download_store.hpp"

#include <openssl/sha.h>
#include <zstd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>

#include "api_server.hpp"

namespace tarrow::dev {
namespace {

constexpr std::string_view kRoot = "/store/clients/";
constexpr std::size_t kPieceSize = std::size_t{16} * 1024;
// More server threads than the launcher's downloads at once, so the count
// in flight shows the client's limit and not the server's.
constexpr std::size_t kServerThreads = 32;
constexpr std::string_view kCookieName = "store-grant";

std::string hex_sha256(std::string_view content) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest.data());
  std::string text;
  for (const unsigned char byte : digest) text += fmt::format("{:02x}", byte);
  return text;
}

// The group of a request path under the root, or empty.
std::string group_of(std::string_view path) {
  // "/store/clients/alpha/files/ab" gives "alpha". Without a slash after the group the whole rest
  // is taken, and the bare root gives an empty group, which answer_for refuses with 403.
  if (!path.starts_with(kRoot)) return {};
  path.remove_prefix(kRoot.size());
  return std::string(path.substr(0, path.find('/')));
}

}  // namespace

std::string zstd_compress(std::string_view content) {
  // Sized for the worst case, then cut to the bytes written. An empty result means failure, since
  // even empty content packs to a frame with a header.
  std::string packed(ZSTD_compressBound(content.size()), '\0');
  const std::size_t size = ZSTD_compress(packed.data(), packed.size(), content.data(), content.size(), 3);
  if (ZSTD_isError(size) != 0) return {};
  packed.resize(size);
  // The bound is well above what most contents pack to; stored bodies keep
  // only their own bytes.
  packed.shrink_to_fit();
  return packed;
}

DownloadStore::DownloadStore() {
  server_.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  // Body pieces are smaller than a loopback segment: with Nagle's algorithm
  // each would wait for the client's delayed acknowledgement.
  server_.set_tcp_nodelay(true);
  server_.Get(R"(/store/clients/.*)",
              [this](const httplib::Request& request, httplib::Response& response) { serve(request, response); });
}

DownloadStore::~DownloadStore() { stop(); }

bool DownloadStore::start(int port) { return listener_.start(port); }

// Waiting handlers are let go before the listener stops, because httplib's server joins its worker
// threads as it shuts down and a handler still parked on wake_ would hold that up. stopping_ is
// not set back, so later waits on wake_ fall through.
void DownloadStore::stop() {
  {
    // Set under the lock so that a waiter between its check of the flag and its sleep can't miss
    // the notify.
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  pacer_.stop();
  listener_.stop();
}

std::string DownloadStore::url(std::string_view path) const { return listener_.url(path); }

std::string DownloadStore::base(std::string_view group) const { return url(fmt::format("{}{}/", kRoot, group)); }

// The caller holds mutex_. A group's first use starts it at round 1, so "alpha" gets "alpha-1";
// this insert is why grant and cookie_text are not const.
std::string DownloadStore::cookie_locked(std::string_view group) {
  auto round = cookie_rounds_.find(group);
  if (round == cookie_rounds_.end()) round = cookie_rounds_.emplace(std::string(group), 1).first;
  return fmt::format("{}-{}", group, round->second);
}

nlohmann::ordered_json DownloadStore::grant(std::string_view group) {
  std::string value;
  {
    const std::lock_guard lock(mutex_);
    value = cookie_locked(group);
  }
  return download_grant(group, base(group), {{std::string(kCookieName), value}});
}

std::string DownloadStore::cookie_text(std::string_view group) {
  const std::lock_guard lock(mutex_);
  return fmt::format("{}={}", kCookieName, cookie_locked(group));
}

void DownloadStore::renew_cookie(std::string_view group) {
  const std::lock_guard lock(mutex_);
  // A group not seen before is entered at 1 and raised at once, so its first cookie is "alpha-2".
  auto round = cookie_rounds_.try_emplace(std::string(group), 1).first;
  ++round->second;
}

std::string DownloadStore::file_path(std::string_view group, std::string_view digest) const {
  return fmt::format("{}{}/files/{}", kRoot, group, digest);
}

std::string DownloadStore::manifest_path(std::string_view group, std::uint64_t build) const {
  return fmt::format("{}{}/{}/manifest.json", kRoot, group, build);
}

std::string DownloadStore::put_manifest(std::string_view group, std::uint64_t build, std::string document) {
  const std::lock_guard lock(mutex_);
  bodies_[manifest_path(group, build)] = std::make_shared<const std::string>(std::move(document));
  // Relative, without the "/store/" that the request path has in front.
  return fmt::format("clients/{}/{}/manifest.json", group, build);
}

std::string DownloadStore::put_file(std::string_view group, std::string_view content) {
  std::string digest = hex_sha256(content);
  const std::string path = file_path(group, digest);
  {
    // Builds share most of their files: a content is compressed once.
    const std::lock_guard lock(mutex_);
    if (bodies_.contains(path)) return digest;
  }
  // Compressed outside the lock, so requests go on being served meanwhile. Two callers with the
  // same new content may both get here; the later one replaces the body with one of the same
  // content.
  auto packed = std::make_shared<const std::string>(zstd_compress(content));
  const std::lock_guard lock(mutex_);
  bodies_[path] = std::move(packed);
  return digest;
}

void DownloadStore::set_rule(const std::string& path, StoreRule rule) {
  const std::lock_guard lock(mutex_);
  rules_[path] = std::move(rule);
}

void DownloadStore::clear_rules() {
  // Requests already answered keep their own copy of the rule, and paths in released_ stay
  // released.
  const std::lock_guard lock(mutex_);
  rules_.clear();
}

void DownloadStore::hold_requests() {
  const std::lock_guard lock(mutex_);
  held_ = true;
}

void DownloadStore::release_requests() {
  {
    const std::lock_guard lock(mutex_);
    held_ = false;
  }
  wake_.notify_all();
}

std::uint64_t DownloadStore::body_size(const std::string& path) const {
  const std::lock_guard lock(mutex_);
  const auto it = bodies_.find(path);
  return it == bodies_.end() ? 0 : it->second->size();
}

PathCount DownloadStore::count(const std::string& path) const {
  const std::lock_guard lock(mutex_);
  const auto it = counts_.find(path);
  return it == counts_.end() ? PathCount{} : it->second;
}

std::size_t DownloadStore::total_requests() const {
  const std::lock_guard lock(mutex_);
  std::size_t total = 0;
  for (const auto& [path, count] : counts_) total += count.requests;
  return total;
}

std::size_t DownloadStore::in_flight() const {
  const std::lock_guard lock(mutex_);
  return in_flight_;
}

std::size_t DownloadStore::most_in_flight() const {
  const std::lock_guard lock(mutex_);
  return most_in_flight_;
}

std::vector<std::string> DownloadStore::cookies_seen() const {
  const std::lock_guard lock(mutex_);
  return cookies_seen_;
}

DownloadStore::Answer DownloadStore::answer_for(const httplib::Request& request) {
  const std::lock_guard lock(mutex_);
  // Counted before any check, so refused requests show in the counts and in cookies_seen_ as well.
  ++counts_[request.path].requests;
  cookies_seen_.push_back(request.get_header_value("Cookie"));
  most_in_flight_ = std::max(most_in_flight_, ++in_flight_);
  Answer answer;
  if (const auto rule = rules_.find(request.path); rule != rules_.end()) {
    answer.rule = rule->second;
    // With times at 2, the first two requests take the status and the third is served as usual;
    // the rule's other settings apply to all three.
    if (rule->second.status && rule->second.times > 0) {
      --rule->second.times;
      answer.status = rule->second.status;
    }
  }
  const std::string group = group_of(request.path);
  const std::string expected = fmt::format("{}={}", kCookieName, cookie_locked(group));
  const auto body = bodies_.find(request.path);
  // A scripted status wins over the cookie and body checks, so it is given even without a grant.
  if (answer.status) return answer;
  // The whole header is compared, so a request that sends a second cookie beside the grant is
  // refused too.
  if (group.empty() || request.get_header_value("Cookie") != expected) {
    answer.status = 403;
  } else if (body == bodies_.end()) {
    answer.status = 404;
  } else {
    // The rule's body only replaces a stored one: a path with nothing stored has already become a
    // 404.
    answer.body = answer.rule.body ? std::make_shared<const std::string>(*answer.rule.body) : body->second;
  }
  return answer;
}

void DownloadStore::release(const std::string& path) {
  {
    const std::lock_guard lock(mutex_);
    // Paths are not taken out again, so a hold or pause rule set later for the same path doesn't
    // wait.
    released_.insert(path);
  }
  wake_.notify_all();
}

void DownloadStore::wait_before_head(const std::string& path, const StoreRule& rule) {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return stopping_ || !held_; });
  if (rule.stall.count() > 0) wake_.wait_for(lock, rule.stall, [this] { return stopping_; });
  // wait_until_released locks the same mutex, which is not recursive.
  lock.unlock();
  if (rule.hold) wait_until_released(path);
}

void DownloadStore::wait_until_released(const std::string& path) {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [&] { return stopping_ || released_.contains(path); });
}

void DownloadStore::request_ended() {
  const std::lock_guard lock(mutex_);
  --in_flight_;
}

void DownloadStore::serve(const httplib::Request& request, httplib::Response& response) {
  Answer answer = answer_for(request);
  wait_before_head(request.path, answer.rule);
  if (answer.status) {
    response.status = *answer.status;
    response.set_content("refused", "text/plain");
    request_ended();
    return;
  }
  send_body(request.path, std::move(answer), response);
}

void DownloadStore::send_body(const std::string& path, Answer answer, httplib::Response& response) {
  // Requests share the stored body; a large build is not copied per request.
  std::shared_ptr<const std::string> body =
      answer.body ? std::move(answer.body) : std::make_shared<const std::string>();
  // A cut beyond the end is clamped to the body's size and so breaks nothing. With 100 bytes and a
  // cut at 40, the head states 100, 40 are sent and the next call returns false.
  const std::size_t cut = std::min(answer.rule.cut_after.value_or(body->size()), body->size());
  const bool stated = !answer.rule.unstated_length;
  const std::optional<std::size_t> pause = answer.rule.pause_after;
  // Sends one piece; false breaks the connection.
  auto piece = [this, path, body, cut, stated, pause](std::size_t offset, httplib::DataSink& sink) {
    if (pause && offset == *pause) wait_until_released(path);
    if (offset >= cut) {
      if (cut < body->size()) return false;
      if (!stated) sink.done();
      return true;
    }
    std::size_t length = std::min(kPieceSize, cut - offset);
    // Ends a piece exactly at the pause point; otherwise no call would start at that offset and
    // the pause would be skipped.
    if (pause && offset < *pause) length = std::min(length, *pause - offset);
    if (!pacer_.wait_to_send(length) || !sink.write(body->data() + offset, length)) return false;
    const std::lock_guard lock(mutex_);
    // Only pieces the sink took are counted, so a broken download shows the bytes written before
    // the break.
    counts_[path].bytes += length;
    return true;
  };
  // Runs once httplib is done with the body, delivered or not, so a dropped connection also leaves
  // the in-flight count.
  auto released = [this](bool) { request_ended(); };
  if (answer.rule.success_status) response.status = *answer.rule.success_status;
  if (stated) {
    response.set_content_provider(
        body->size(), "application/octet-stream",
        [piece](std::size_t offset, std::size_t, httplib::DataSink& sink) mutable { return piece(offset, sink); },
        released);
  } else {
    // Shared because the provider is stored as a copyable function: its copies must advance one
    // position.
    auto sent = std::make_shared<std::size_t>(0);
    response.set_chunked_content_provider(
        "application/octet-stream",
        [piece, sent, cut, pause](std::size_t, httplib::DataSink& sink) mutable {
          const std::size_t offset = *sent;
          // Must work out the same length as piece does, or bytes would be skipped or sent twice.
          // For 40000 bytes with a pause at 20000 the offsets are 0, 16384, 20000, 36384 and
          // 40000, where piece ends the body.
          std::size_t next = std::min(cut, offset + kPieceSize);
          if (pause && offset < *pause) next = std::min(next, *pause);
          *sent = next;
          return piece(offset, sink);
        },
        released);
  }
}

}  // namespace tarrow::dev
