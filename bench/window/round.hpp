#pragma once

// One round of the window bench: start one program under the screen poller,
// time its window and page, let it settle, then measure it idle.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "process_tree.hpp"
#include "screen_checks.hpp"
#include "spawned_program.hpp"

namespace tarrow::bench {

enum class Subject { bare_window, launcher };

struct RoundPlan {
  Subject subject = Subject::bare_window;
  std::vector<std::string> argv;
  Environment environment;
  ColourBlock card;
  std::chrono::milliseconds poll_interval{2};
  std::chrono::seconds card_timeout{30};
  std::chrono::seconds settle{3};
  std::chrono::seconds idle{30};
  // Click the block once it shows (the play button, which starts an install),
  // then wait, within the card time-out, until `pressed` says it took effect.
  bool press_card = false;
  std::function<bool()> pressed;
  // Asked at the end of the idle window: why the screen measured was not the
  // one meant (an install that finished meanwhile), failing the round; none when it was.
  std::function<std::optional<std::string>()> idle_check;
  std::optional<pid_t> x_server;
  // Where to write each changed poll of the window, and the files' prefix; none when empty.
  std::filesystem::path frames_folder;
  std::string frames_prefix;
};

struct WebProcessEnd {
  pid_t pid = 0;
  double at_ms = 0;  // since exec, within the poll interval of the tree
};

struct RoundResult {
  std::optional<std::string> failure;  // the round could not run at all
  bool interrupted = false;

  std::optional<double> mapped_ms;
  std::optional<double> first_pixels_ms;
  std::optional<double> card_ms;
  std::optional<double> pressed_ms;  // since exec, when a pressed block's effect was seen
  int polls = 0;
  double mean_poll_interval_ms = 0;

  std::optional<double> idle_cpu_percent;
  std::optional<double> x_server_cpu_percent;
  std::optional<MemoryUse> memory;
  int processes = 0;

  std::vector<WebProcessEnd> web_process_ends;
  std::optional<std::string> program_ended;  // ended by itself before the bench stopped it
  std::vector<pid_t> left_running;           // descendants still there after the program ended
  std::string stderr_tail;
};

[[nodiscard]] RoundResult run_round(const RoundPlan& plan);

}  // namespace tarrow::bench
