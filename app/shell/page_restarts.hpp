#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tarrow {

// Why a window's web process ended.
enum class WebProcessEnd { crashed, out_of_memory, ended_by_request };

// What the shell does about a window whose web process ended.
enum class PageRecovery { reload, give_up };

// A web process that dies again this soon after the last one would most
// likely die after every reload: the window then stops trying.
inline constexpr std::chrono::seconds kPageRestartWindow{10};

// Remembers when one window's web process last ended and decides whether
// the page is reloaded once more.
class PageRestarts {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PageRestarts(Clock::duration restart_window = kPageRestartWindow) : restart_window_(restart_window) {}

  [[nodiscard]] PageRecovery on_web_process_end(Clock::time_point now);

 private:
  Clock::duration restart_window_;
  std::optional<Clock::time_point> last_end_;
};

// The log line for an end and what the shell does about it.
[[nodiscard]] std::string web_process_end_line(WebProcessEnd end, PageRecovery recovery);

}  // namespace tarrow
