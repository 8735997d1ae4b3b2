#include "core/update/self_update_task.hpp"

#include <fmt/format.h>

#include <mutex>

#include "core/shell/app_handle.hpp"
#include "core/shell/runtime.hpp"
#include "core/update/install_pending.hpp"
#include "core/update/self_update.hpp"
#include "core/update/shell_view.hpp"
#include "core/update/updater.hpp"

namespace tarrow {
namespace {

enum class RoundEnd : std::uint8_t { try_again, stored };

// One round's reach: the state, the handle, and the logging and publishing
// every step goes through.
struct Round {
  AppHandle& app;
  SelfUpdate& self_update;

  void publish(UpdateStatus status, std::uint8_t detail = 0) const {
    publish_update_status(self_update, app, status, detail);
  }
  RoundEnd check_failed(std::string_view error) const {
    log_line(app, fmt::format("couldn't check for updates: {}", error));
    publish(UpdateStatus::check_failed);
    return RoundEnd::try_again;
  }
  RoundEnd refused(std::string_view version, std::string_view error) const {
    log_line(app, fmt::format("refused update {}: {}", version, error));
    publish(UpdateStatus::refused);
    return RoundEnd::try_again;
  }
  RoundEnd up_to_date() const {
    publish(UpdateStatus::up_to_date);
    return RoundEnd::try_again;
  }
};

// Publishes the download's percent each time its whole number changes. It
// runs on the HTTP client's thread; the status itself is kept under the
// update lock.
struct PercentShown {
  const Round* round;
  std::uint8_t shown = 0;

  void operator()(std::uint64_t received, std::optional<std::uint64_t> total) {
    const std::uint8_t percent = download_percent(received, total);
    if (percent == shown) return;
    shown = percent;
    round->publish(UpdateStatus::downloading, percent);
  }
};

RoundEnd store_pending(const Round& round, const OfferedRelease& release, std::string bytes, const std::string& key) {
  log_line(round.app, fmt::format("update {} downloaded and its signature checked", release.version));
  {
    std::lock_guard lock(round.self_update.update_lock);
    round.self_update.locked.pending =
        PendingUpdate{release.version, std::move(bytes), release.signature, key, release.raw_json};
  }
  install_pending_update(round.app);
  return RoundEnd::stored;
}

asio::awaitable<RoundEnd> download_and_verify(const Round& round, Updater& updater, OfferedRelease release) {
  round.publish(UpdateStatus::downloading, 0);
  auto package = co_await updater.download(release.url, PercentShown{&round});
  if (!package) {
    log_line(round.app, fmt::format("couldn't download update {}: {}", release.version, package.error().text));
    round.publish(UpdateStatus::download_failed);
    co_return RoundEnd::try_again;
  }
  if (auto verified = updater.verify(release, *package); !verified) {
    co_return round.refused(release.version, update_signature_error_text(verified.error()));
  }
  co_return store_pending(round, release, std::move(*package), updater.key());
}

asio::awaitable<RoundEnd> run_round(const Round& round, const std::string& endpoint) {
  const SelfUpdate& self_update = round.self_update;
  round.publish(UpdateStatus::checking);
  auto updater = build_updater(self_update.service, endpoint, std::nullopt);
  if (!updater) co_return round.check_failed(updater.error().text);
  auto checked = co_await updater->check();
  if (!checked) co_return round.check_failed(checked.error().text);
  if (!*checked) co_return round.up_to_date();
  const OfferedRelease offered = std::move(**checked);
  log_line(round.app, fmt::format("update {} offered", offered.version));

  const auto key = choose_update_key(offered.signature, self_update.keys);
  if (!key) co_return round.refused(offered.version, update_key_error_name(key.error()));
  // The keyed updater reads the manifest already fetched: the release it
  // downloads is the one whose key was chosen.
  auto keyed = build_updater(self_update.service, endpoint, *key);
  if (!keyed) co_return round.check_failed(keyed.error().text);
  auto release = keyed->read_release(offered.raw_json);
  if (!release) co_return round.check_failed(release.error().text);
  if (!*release) co_return round.up_to_date();
  co_return co_await download_and_verify(round, *keyed, std::move(**release));
}

}  // namespace

asio::awaitable<void> run_self_update(AppHandle* app, std::chrono::steady_clock::duration round_wait) {
  while (true) {
    SelfUpdate* self_update = app->self_update();
    if (self_update == nullptr || !self_update->endpoint) co_return;
    const Round round{*app, *self_update};
    if (co_await run_round(round, *self_update->endpoint) == RoundEnd::stored) co_return;
    co_await sleep_for(round_wait);
  }
}

}  // namespace tarrow
