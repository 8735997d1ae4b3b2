#include "update_host.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>

#include "build_settings.hpp"

namespace tarrow::dev {
namespace {

constexpr std::size_t kPieceSize = std::size_t{16} * 1024;
constexpr std::size_t kHugePackageLength = std::size_t{1} << 40;
// The demo package's size: some seconds of download at the development
// backend's usual rate.
constexpr std::size_t kDemoPackageSize = std::size_t{12} * 1024 * 1024;

std::string package_file_name(std::string_view version) { return fmt::format("tarrow-launcher-{}.run", version); }

}  // namespace

UpdateHost::UpdateHost(std::string manifest_path) : manifest_path_(std::move(manifest_path)) {
  server_.Get(R"(/.*)",
              [this](const httplib::Request& request, httplib::Response& response) { serve(request, response); });
}

UpdateHost::~UpdateHost() { stop(); }

bool UpdateHost::start(int port) { return listener_.start(port); }

void UpdateHost::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  pacer_.stop();
  listener_.stop();
}

std::string UpdateHost::package_path_locked() const {
  return fmt::format("/launcher/{}", package_file_name(offer_ ? offer_->version : "none"));
}

std::string UpdateHost::package_path() const {
  const std::lock_guard lock(mutex_);
  return package_path_locked();
}

void UpdateHost::offer(const MinisignSigner& signer, UpdateOffer offer) {
  const std::string comment =
      offer.trusted_comment.value_or(release_trusted_comment(package_file_name(offer.version), offer.version));
  std::string signature = offer.signature.value_or(signer.signature_text(offer.package, comment, offer.form));
  const std::lock_guard lock(mutex_);
  offer_ = std::move(offer);
  signature_ = std::move(signature);
}

void UpdateHost::set_rule(UpdateHostRule rule) {
  const std::lock_guard lock(mutex_);
  rule_ = rule;
  manifest_released_ = false;
  package_released_ = false;
}

void UpdateHost::release_manifest() {
  {
    const std::lock_guard lock(mutex_);
    manifest_released_ = true;
  }
  wake_.notify_all();
}

void UpdateHost::release_package() {
  {
    const std::lock_guard lock(mutex_);
    package_released_ = true;
  }
  wake_.notify_all();
}

void UpdateHost::wait_for(std::unique_lock<std::mutex>& lock, const bool& released) {
  wake_.wait(lock, [&] { return released || stopping_; });
}

std::size_t UpdateHost::requests(const std::string& path) const {
  const std::lock_guard lock(mutex_);
  const auto seen = accepts_.find(path);
  return seen == accepts_.end() ? 0 : seen->second.size();
}

std::vector<std::string> UpdateHost::accept_headers(const std::string& path) const {
  const std::lock_guard lock(mutex_);
  const auto seen = accepts_.find(path);
  return seen == accepts_.end() ? std::vector<std::string>{} : seen->second;
}

void UpdateHost::serve(const httplib::Request& request, httplib::Response& response) {
  std::string package;
  {
    const std::lock_guard lock(mutex_);
    accepts_[request.path].push_back(request.get_header_value("Accept"));
    package = package_path_locked();
  }
  if (request.path == manifest_path_) {
    serve_manifest(response);
  } else if (request.path == package) {
    serve_package(response);
  } else {
    response.status = 404;
    response.set_content("not found", "text/plain");
  }
}

void UpdateHost::serve_manifest(httplib::Response& response) {
  std::unique_lock lock(mutex_);
  if (rule_.hold_manifest) wait_for(lock, manifest_released_);
  if (rule_.manifest_status || !offer_) {
    response.status = rule_.manifest_status.value_or(404);
    response.set_content("refused", "text/plain");
    return;
  }
  nlohmann::ordered_json platforms = nlohmann::ordered_json::object();
  if (!offer_->without_platform) {
    platforms[std::string(kUpdatePlatform)] = {{"url", url(package_path_locked())}, {"signature", signature_}};
  }
  const nlohmann::ordered_json manifest = {
      {"version", offer_->version}, {"notes", offer_->notes}, {"pub_date", offer_->pub_date}, {"platforms", platforms}};
  response.set_content(manifest.dump() + std::string(rule_.manifest_padding, ' '), "application/json");
}

void UpdateHost::serve_package(httplib::Response& response) {
  std::shared_ptr<const std::string> body;
  UpdateHostRule rule;
  {
    const std::lock_guard lock(mutex_);
    rule = rule_;
    if (offer_) body = std::make_shared<const std::string>(offer_->served_package.value_or(offer_->package));
  }
  if (rule.package_status || !body) {
    response.status = rule.package_status.value_or(404);
    response.set_content("refused", "text/plain");
    return;
  }
  if (rule.endless) return serve_package_without_end(response, body);
  if (rule.huge_stated_length) return serve_package_with_huge_length(response, body);
  const std::size_t cut = std::min(rule.cut_after.value_or(body->size()), body->size());
  const std::optional<std::size_t> pause = rule.pause_after;
  // Sends the piece at `offset`; false breaks the connection. No piece
  // crosses the pause, so exactly its bytes are out while it waits.
  auto piece = [this, body, cut, pause](std::size_t offset, httplib::DataSink& sink) {
    if (pause && offset == *pause) {
      std::unique_lock lock(mutex_);
      wait_for(lock, package_released_);
    }
    if (offset >= cut) return cut == body->size();
    std::size_t length = std::min(kPieceSize, cut - offset);
    if (pause && offset < *pause) length = std::min(length, *pause - offset);
    return pacer_.wait_to_send(length) && sink.write(body->data() + offset, length);
  };
  if (!rule.unstated_length) {
    response.set_content_provider(
        body->size(), "application/octet-stream",
        [piece](std::size_t offset, std::size_t, httplib::DataSink& sink) { return piece(offset, sink); });
    return;
  }
  // The offset is counted here, so it never rests on how the server counts
  // a chunked body.
  auto sent = std::make_shared<std::size_t>(0);
  response.set_chunked_content_provider("application/octet-stream",
                                        [piece, sent, cut, whole = body->size()](std::size_t, httplib::DataSink& sink) {
                                          const std::size_t offset = *sent;
                                          if (offset >= cut && cut == whole) {
                                            sink.done();
                                            return true;
                                          }
                                          *sent = std::min(cut, offset + kPieceSize);
                                          return piece(offset, sink);
                                        });
}

void UpdateHost::serve_package_without_end(httplib::Response& response, std::shared_ptr<const std::string> body) {
  auto sent = std::make_shared<std::size_t>(0);
  response.set_chunked_content_provider("application/octet-stream",
                                        [this, body, sent](std::size_t, httplib::DataSink& sink) {
                                          {
                                            const std::lock_guard lock(mutex_);
                                            if (stopping_ || body->empty()) return false;
                                          }
                                          const std::size_t offset = *sent % body->size();
                                          const std::size_t length = std::min(kPieceSize, body->size() - offset);
                                          *sent += length;
                                          return sink.write(body->data() + offset, length);
                                        });
}

void UpdateHost::serve_package_with_huge_length(httplib::Response& response, std::shared_ptr<const std::string> body) {
  response.set_content_provider(kHugePackageLength, "application/octet-stream",
                                [this, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                  if (offset < body->size()) {
                                    return sink.write(body->data() + offset,
                                                      std::min(kPieceSize, body->size() - offset));
                                  }
                                  std::unique_lock lock(mutex_);
                                  wake_.wait(lock, [this] { return stopping_; });
                                  return false;
                                });
}

bool DemoUpdateHost::start(bool offer_update, std::uint64_t bytes_per_second) {
  host_.set_rate(bytes_per_second);
  if (!host_.start()) return false;
  UpdateOffer offer;
  offer.version = offer_update ? next_patch_version(build::kLauncherVersion) : std::string(build::kLauncherVersion);
  offer.notes = "A development release of the launcher";
  offer.package = fmt::format(
      "#!/bin/sh\n"
      "# The development backend's stand-in for a launcher update: it replaces nothing.\n"
      "echo \"Tarrow Launcher {} (development update): nothing to install\"\n"
      "exit 0\n",
      offer.version);
  // Comment lines after the end, which the shell never reads, in place of a release's payload.
  const std::string filler = "#" + std::string(78, '.') + "\n";
  while (offer_update && offer.package.size() + filler.size() <= kDemoPackageSize) offer.package += filler;
  host_.offer(signer_, std::move(offer));
  return true;
}

std::string DemoUpdateHost::address_lines() const {
  return fmt::format("update={}\nupdate_key={}\n", host_.manifest_url(), signer_.public_key_text());
}

std::string next_patch_version(std::string_view version) {
  const std::size_t dot = version.rfind('.');
  const std::string_view patch = version.substr(dot == std::string_view::npos ? 0 : dot + 1);
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(patch.data(), patch.data() + patch.size(), number);
  if (error != std::errc{} || end != patch.data() + patch.size()) return fmt::format("{}.1", version);
  return fmt::format("{}{}", version.substr(0, version.size() - patch.size()), number + 1);
}

}  // namespace tarrow::dev
