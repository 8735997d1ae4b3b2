#pragma once

#include <httplib.h>

#include "loopback_listener.hpp"
#include "minisign_signer.hpp"
#include "pacer.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow::dev {

inline constexpr std::string_view kReleaseManifestPath = "/launcher/latest.json";
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";

// The release a host offers, as a test sets it.
struct UpdateOffer {
  std::string version;
  // The package's bytes, as signed.
  std::string package;
  std::string notes = "Development release";
  std::string pub_date = "2026-01-01T00:00:00Z";
  // The signature's trusted comment; by default the release form that names
  // `version`. Another version, or none, is a test's choice.
  std::optional<std::string> trusted_comment = std::nullopt;
  MinisignForm form = MinisignForm::prehashed;
  // Sent as the manifest's "signature" in place of the real one.
  std::optional<std::string> signature = std::nullopt;
  // Served in place of the signed package: a tampered download.
  std::optional<std::string> served_package = std::nullopt;
  // The manifest names no package for this platform.
  bool without_platform = false;
};

// How the host answers the manifest and the package.
struct UpdateHostRule {
  std::optional<int> manifest_status = std::nullopt;
  std::optional<int> package_status = std::nullopt;
  // The package is sent chunked, without a Content-Length.
  bool unstated_length = false;
  // Breaks the connection after this many package bytes; the head still
  // states the whole length unless `unstated_length`.
  std::optional<std::size_t> cut_after = std::nullopt;
  // The manifest's answer waits until the test calls release_manifest().
  bool hold_manifest = false;
  // Sends this many package bytes, then waits until the test calls
  // release_package().
  std::optional<std::size_t> pause_after = std::nullopt;
  // The head states 1 TiB; the package follows, then nothing until the host stops.
  bool huge_stated_length = false;
  // The package is sent chunked, over and over, until the launcher leaves.
  bool endless = false;
  // The manifest ends in this many spaces: still a manifest, only longer.
  std::size_t manifest_padding = 0;
};

// A loopback update host: the release manifest at its path and the offered
// package beside it, signed with a key the test makes. Until a release is
// offered the manifest is 404. Thread-safe; tests change it while it runs.
class UpdateHost {
 public:
  explicit UpdateHost(std::string manifest_path = std::string(kReleaseManifestPath));
  ~UpdateHost();
  UpdateHost(const UpdateHost&) = delete;
  UpdateHost& operator=(const UpdateHost&) = delete;

  // Listens on 127.0.0.1 and `port` (0: a free one); false when it can't.
  [[nodiscard]] bool start(int port = 0);
  void stop();

  [[nodiscard]] std::string url(std::string_view path = "") const { return listener_.url(path); }
  [[nodiscard]] const std::string& manifest_path() const { return manifest_path_; }
  [[nodiscard]] std::string manifest_url() const { return url(manifest_path_); }
  // The current offer's package path ("/launcher/tarrow-launcher-<version>.run").
  [[nodiscard]] std::string package_path() const;

  // Signs the offer's package with `signer` and offers it from now on.
  void offer(const MinisignSigner& signer, UpdateOffer offer);
  // A hold or a pause of the new rule waits for a release after it.
  void set_rule(UpdateHostRule rule);
  // Bytes a second for the package, as over a slow line; 0, the default,
  // sends it as fast as the client takes it.
  void set_rate(std::uint64_t bytes_per_second) { pacer_.set_rate(bytes_per_second); }
  // Lets the held manifest, or the paused package, go on, now and later.
  void release_manifest();
  void release_package();

  [[nodiscard]] std::size_t requests(const std::string& path) const;
  // The Accept header of each request of `path`, in order.
  [[nodiscard]] std::vector<std::string> accept_headers(const std::string& path) const;

 private:
  void serve(const httplib::Request& request, httplib::Response& response);
  void serve_manifest(httplib::Response& response);
  void serve_package(httplib::Response& response);
  void serve_package_without_end(httplib::Response& response, std::shared_ptr<const std::string> body);
  void serve_package_with_huge_length(httplib::Response& response, std::shared_ptr<const std::string> body);
  // Waits, with `lock` held on `mutex_`, until `released` or the host stops.
  void wait_for(std::unique_lock<std::mutex>& lock, const bool& released);
  [[nodiscard]] std::string package_path_locked() const;

  httplib::Server server_;
  LoopbackListener listener_{server_};
  Pacer pacer_;
  const std::string manifest_path_;

  mutable std::mutex mutex_;
  std::optional<UpdateOffer> offer_;
  std::string signature_;
  UpdateHostRule rule_;
  std::condition_variable wake_;
  bool manifest_released_ = false;
  bool package_released_ = false;
  bool stopping_ = false;
  std::map<std::string, std::vector<std::string>, std::less<>> accepts_;
};

// The development backend's update host: a manifest signed with a key made
// at start that offers the running version, so the launcher is up to date;
// with `offer_update` a newer release whose package is a shell script that
// replaces nothing, padded to the size of a small release so that its
// download, paced at `bytes_per_second`, shows its percent.
class DemoUpdateHost {
 public:
  [[nodiscard]] bool start(bool offer_update, std::uint64_t bytes_per_second = 0);
  void stop() { host_.stop(); }
  // The backend's address-file lines: "update=" the manifest's address and
  // "update_key=" the key that signs it.
  [[nodiscard]] std::string address_lines() const;

 private:
  MinisignSigner signer_;
  UpdateHost host_;
};

// The version one patch above `version` ("0.1.437" gives "0.1.438").
[[nodiscard]] std::string next_patch_version(std::string_view version);

}  // namespace tarrow::dev
