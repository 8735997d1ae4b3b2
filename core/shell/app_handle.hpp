#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tarrow {

struct Launcher;
struct SelfUpdate;
struct PendingUpdate;
class Runtime;

// What the core sees of the running application: the two managed states,
// the event channel to the page and the shared task run-time. The shell
// implements it; it lives until the process ends.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Null until the setup step has registered the state.
  [[nodiscard]] virtual Launcher* launcher() const = 0;
  [[nodiscard]] virtual SelfUpdate* self_update() const = 0;

  // Sends an event to the page's listeners; a send error is dropped.
  virtual void emit(std::string_view event, std::string payload) = 0;

  [[nodiscard]] virtual Runtime& runtime() = 0;

  // Checks the update's package once more, starts it and ends the process
  // with exit code 0; returns only with the error's text. An application
  // without an updater service refuses.
  [[nodiscard]] virtual std::expected<void, std::string> install_update_package(const PendingUpdate& update);
};

// Appends a line to the log once the launcher state exists; nothing before.
void log_line(const AppHandle& app, std::string_view message);

}  // namespace tarrow
