#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/update/update_status.hpp"

namespace tarrow {

class AppHandle;
struct SelfUpdate;

// The update notice in the window's footer.
struct ShellUpdateView {
  std::string kind;
  std::string text;
  std::optional<double> progress;
};

// The window-frame view: fixed texts and the update notice. Sent bare, with
// no revision: each "shell" event replaces the page's copy.
struct ShellView {
  std::string title;
  std::string wordmark;
  std::string minimise;
  std::string close;
  std::string maker;
  std::string version;
  std::optional<ShellUpdateView> update;
};

[[nodiscard]] ShellView build_shell_view(UpdateStatus status, std::uint8_t detail);
[[nodiscard]] std::string shell_view_to_json(const ShellView& view);

// The view for the status stored now, read under the update lock.
[[nodiscard]] ShellView current_shell_view(const SelfUpdate& self_update);

// The one way to change the update status: stores it and sends "shell" while
// the update lock is held, so events leave in the order of the changes.
void publish_update_status(SelfUpdate& self_update, AppHandle& app, UpdateStatus status, std::uint8_t detail);
// The same for a caller that holds the update lock already, so that what it
// found under the lock and the status it publishes go together.
void publish_update_status_locked(SelfUpdate& self_update, AppHandle& app, UpdateStatus status, std::uint8_t detail);

}  // namespace tarrow
