#include "core/update/shell_view.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <mutex>

#include "core/shell/app_handle.hpp"
#include "core/shell/json_writer.hpp"
#include "core/shell/log.hpp"
#include "core/shell/view_snapshot.hpp"
#include "core/update/self_update.hpp"

namespace tarrow {
namespace {

ShellUpdateView ready_notice(std::uint8_t detail) {
  switch (static_cast<UpdateReadyReason>(detail)) {
    case UpdateReadyReason::after_sign_in:
      return ShellUpdateView{"ready", "Update ready \u00b7 restarts after sign-in", std::nullopt};
    case UpdateReadyReason::after_install:
      return ShellUpdateView{"readyAfterInstall", "Update ready \u00b7 restarts when the game's install ends",
                             std::nullopt};
    default:
      return ShellUpdateView{"readyAfterGame", "Update ready \u00b7 restarts when the game closes", std::nullopt};
  }
}

std::optional<ShellUpdateView> update_notice(UpdateStatus status, std::uint8_t detail) {
  using enum UpdateStatus;
  switch (status) {
    case up_to_date: return ShellUpdateView{"upToDate", "Up to date", std::nullopt};
    case checking: return ShellUpdateView{"checking", "Checking for updates", std::nullopt};
    case downloading: {
      const unsigned percent = std::min<unsigned>(detail, 100);
      return ShellUpdateView{"downloading", fmt::format("Downloading update \u00b7 {}%", percent), percent / 100.0};
    }
    case ready: return ready_notice(detail);
    case installing: return ShellUpdateView{"installing", "Restarting to update", std::nullopt};
    case check_failed: return ShellUpdateView{"failed", "Couldn't check for updates", std::nullopt};
    case download_failed: return ShellUpdateView{"downloadFailed", "Couldn't download the update", std::nullopt};
    case install_failed: return ShellUpdateView{"installFailed", "Couldn't install the update", std::nullopt};
    case refused: return ShellUpdateView{"refused", "Refused an update that failed its signature check", std::nullopt};
    case none: return std::nullopt;
  }
  // A byte read from outside may hold a value with no name.
  return std::nullopt;
}

}  // namespace

ShellView build_shell_view(UpdateStatus status, std::uint8_t detail) {
  return ShellView{"Tarrow Launcher",
                   "TARROW",
                   "Minimise",
                   "Close",
                   "Greywick",
                   fmt::format("Tarrow Launcher v{}", kLauncherVersion),
                   update_notice(status, detail)};
}

std::string shell_view_to_json(const ShellView& view) {
  JsonWriter json;
  json.begin_object()
      .key("title")
      .string(view.title)
      .key("wordmark")
      .string(view.wordmark)
      .key("minimise")
      .string(view.minimise)
      .key("close")
      .string(view.close)
      .key("maker")
      .string(view.maker)
      .key("version")
      .string(view.version)
      .key("update");
  if (view.update) {
    json.begin_object()
        .key("kind")
        .string(view.update->kind)
        .key("text")
        .string(view.update->text)
        .key("progress")
        .progress(view.update->progress)
        .end_object();
  } else {
    json.null();
  }
  json.end_object();
  return json.take();
}

ShellView current_shell_view(const SelfUpdate& self_update) {
  std::lock_guard lock(self_update.update_lock);
  return build_shell_view(self_update.locked.status, self_update.locked.detail);
}

void publish_update_status(SelfUpdate& self_update, AppHandle& app, UpdateStatus status, std::uint8_t detail) {
  const std::lock_guard lock(self_update.update_lock);
  publish_update_status_locked(self_update, app, status, detail);
}

void publish_update_status_locked(SelfUpdate& self_update, AppHandle& app, UpdateStatus status, std::uint8_t detail) {
  self_update.locked.status = status;
  self_update.locked.detail = detail;
  app.emit(kShellEvent, shell_view_to_json(build_shell_view(status, detail)));
}

}  // namespace tarrow
