#include "core/update/install_pending.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>
#include <variant>

#include "core/install/installs_state.hpp"
#include "core/play/play_view.hpp"
#include "core/shell/app_handle.hpp"
#include "core/shell/files.hpp"
#include "core/shell/launcher.hpp"
#include "core/signin/session.hpp"
#include "core/update/self_update.hpp"
#include "core/update/shell_view.hpp"

namespace tarrow {
namespace {

// Each subsystem is read under its own lock, one after the other, never two
// at once: a busy period that ends between the reads makes its own call.
bool sign_in_busy(const Launcher& launcher) {
  if (!launcher.sign_in) return false;
  return browser_sign_in_in_progress(lock_sign_in_state(*launcher.sign_in)->phase);
}

bool install_running(const Launcher& launcher) {
  return launcher.installs && launcher.installs->progress.install_running();
}

bool game_running(const Launcher& launcher) { return launcher.play && play_view_snapshot(*launcher.play).running != 0; }

// What the update waits for, first match first; none when the launcher is idle.
std::optional<UpdateReadyReason> update_ready_reason(const Launcher& launcher) {
  if (sign_in_busy(launcher)) return UpdateReadyReason::after_sign_in;
  if (install_running(launcher)) return UpdateReadyReason::after_install;
  if (game_running(launcher)) return UpdateReadyReason::after_game;
  return std::nullopt;
}

// Takes the update out when the launcher is idle. With no update pending,
// nothing is published. The status goes out under the same hold of the
// update lock as the look at `pending`: a call that saw the launcher busy
// can't publish "ready" after another call has taken the update.
std::optional<PendingUpdate> take_update_if_idle(SelfUpdate& self_update, AppHandle& app,
                                                 std::optional<UpdateReadyReason> reason) {
  const std::lock_guard lock(self_update.update_lock);
  if (!self_update.locked.pending) return std::nullopt;
  if (reason) {
    publish_update_status_locked(self_update, app, UpdateStatus::ready, static_cast<std::uint8_t>(*reason));
    return std::nullopt;
  }
  publish_update_status_locked(self_update, app, UpdateStatus::installing, 0);
  return std::exchange(self_update.locked.pending, std::nullopt);
}

void install_update(AppHandle& app, SelfUpdate& self_update, const PendingUpdate& update) {
  log_line(app, fmt::format("installing update {}", update.version));
  // Only an error comes back: a started package ends the process.
  if (auto installed = app.install_update_package(update); !installed) {
    log_line(app, fmt::format("couldn't install update {}: {}", update.version, installed.error()));
    publish_update_status(self_update, app, UpdateStatus::install_failed, 0);
  }
}

// A scripted test launcher records the update instead of installing it; the
// status stays at installing.
void record_scripted_update(AppHandle& app, const ScriptedState& scripted, const PendingUpdate& update) {
  if (const auto* with_file = std::get_if<ScriptedWithInstallsFile>(&scripted)) {
    // The test reads what it can; a file that cannot be written changes nothing else.
    [[maybe_unused]] const auto appended = append_line(with_file->path, update.version);
  }
  log_line(app, fmt::format("a scripted launcher doesn't install update {}", update.version));
}

}  // namespace

void install_pending_update(AppHandle& app) {
  SelfUpdate* self_update = app.self_update();
  const Launcher* launcher = app.launcher();
  if (self_update == nullptr || launcher == nullptr || !self_update->endpoint) return;
  const auto reason = update_ready_reason(*launcher);
  const auto update = take_update_if_idle(*self_update, app, reason);
  if (!update) return;
  if (std::holds_alternative<NotScripted>(self_update->scripted)) {
    install_update(app, *self_update, *update);
  } else {
    record_scripted_update(app, self_update->scripted, *update);
  }
}

}  // namespace tarrow
