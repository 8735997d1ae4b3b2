#pragma once

#include <string>
#include <string_view>

namespace tarrow {

struct Launcher;
struct SelfUpdate;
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
};

// Appends a line to the log once the launcher state exists; nothing before.
void log_line(const AppHandle& app, std::string_view message);

}  // namespace tarrow
