#include "round.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "frame_dump.hpp"
#include "interruption.hpp"
#include "screen_watch.hpp"

namespace tarrow::bench {
namespace {

using Clock = std::chrono::steady_clock;

// How often the process tree is looked at: often enough to date a web
// process's end, rarely enough to cost nothing measurable.
constexpr std::chrono::milliseconds kTreeLookInterval{50};
constexpr std::chrono::milliseconds kIdleSampleInterval{200};
// How long the WebKit processes get to follow the program out.
constexpr std::chrono::seconds kDescendantsGrace{5};
constexpr std::size_t kStderrTailLines = 6;

double ms_since(Clock::time_point origin) {
  return std::chrono::duration<double, std::milli>(Clock::now() - origin).count();
}

// A fresh folder under the system's temporary folder, removed with its contents.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarrow-window-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  [[nodiscard]] bool made() const { return !path_.empty(); }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Every folder either program could write to lives in the round's scratch
// folder: the launcher's data and log, its link-scheme entry (XDG data and
// config), WebKit's caches, and anything that falls back to HOME.
Environment round_environment(const RoundPlan& plan, const std::filesystem::path& root) {
  for (const char* name : {"home", "data", "xdg-data", "xdg-config", "xdg-cache", "runtime"}) {
    std::filesystem::create_directories(root / name);
  }
  std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
  Environment environment{
      {"HOME", (root / "home").string()},
      {"XDG_DATA_HOME", (root / "xdg-data").string()},
      {"XDG_CONFIG_HOME", (root / "xdg-config").string()},
      {"XDG_CACHE_HOME", (root / "xdg-cache").string()},
      {"XDG_RUNTIME_DIR", (root / "runtime").string()},
  };
  if (plan.subject == Subject::launcher) {
    environment["TARROW_LAUNCHER_DATA"] = (root / "data").string();
    environment["TARROW_LAUNCHER_LOG"] = (root / "launcher.log").string();
  }
  for (const auto& [name, value] : plan.environment) environment[name] = value;
  return environment;
}

std::string last_lines(const std::filesystem::path& file, std::size_t count) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::string tail;
  for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
    tail += lines[i] + "\n";
  }
  return tail;
}

// The program's process tree as last seen, and each web process that left
// it while the program ran.
class TreeWatch {
 public:
  TreeWatch(pid_t root, Clock::time_point exec_time, std::vector<WebProcessEnd>& ends)
      : root_(root), exec_time_(exec_time), ends_(ends) {}

  const std::map<ProcessKey, ProcessSample>& look() {
    tree_ = sample_tree(root_);
    std::set<ProcessKey> web_now;
    for (const auto& [key, sample] : tree_) {
      if (is_web_process(sample)) web_now.insert(key);
    }
    for (const ProcessKey& key : web_processes_) {
      if (!web_now.contains(key)) ends_.push_back(WebProcessEnd{key.pid, ms_since(exec_time_)});
    }
    web_processes_ = std::move(web_now);
    last_look_ = Clock::now();
    return tree_;
  }
  void look_if_due() {
    if (Clock::now() - last_look_ >= kTreeLookInterval) look();
  }
  [[nodiscard]] const std::map<ProcessKey, ProcessSample>& tree() const { return tree_; }

 private:
  pid_t root_;
  Clock::time_point exec_time_;
  std::vector<WebProcessEnd>& ends_;
  std::map<ProcessKey, ProcessSample> tree_;
  std::set<ProcessKey> web_processes_;
  Clock::time_point last_look_{};
};

struct RoundRun {
  const RoundPlan& plan;
  SpawnedProgram& program;
  TreeWatch& tree;
  RoundResult& result;
  Point card_at{};

  // False when the round cannot go on: interrupted, or the program ended.
  bool still_on() {
    if (interrupted()) {
      result.interrupted = true;
      return false;
    }
    if (!program.running()) {
      result.program_ended = program.ending();
      return false;
    }
    tree.look_if_due();
    return true;
  }
};

// A shown window is black until GTK draws it, then the theme's window
// background (Adwaita's #f6f5f4), then the web view's white until the page's
// first frame.
constexpr std::uint32_t kEmptyWindowColours[] = {0x000000, 0xf6f5f4, 0xffffff};

void watch_window(ScreenWatch& screen, Clock::time_point exec_time, RoundRun& run) {
  RoundResult& result = run.result;
  const auto deadline = exec_time + run.plan.card_timeout;
  auto next_poll = exec_time;
  Clock::time_point first_poll{};
  bool window_polled = false;
  FrameDump frames =
      run.plan.frames_folder.empty() ? FrameDump() : FrameDump(run.plan.frames_folder, run.plan.frames_prefix);
  while (!result.card_ms && Clock::now() < deadline && run.still_on()) {
    screen.take_events();
    if (auto area = screen.window_area()) {
      const double at = ms_since(exec_time);
      if (!result.mapped_ms) result.mapped_ms = at;
      const ScreenImage image = screen.grab(*area);
      if (!window_polled) first_poll = Clock::now();
      if (!result.first_pixels_ms && shows_page_pixels(image, screen.background(), kEmptyWindowColours)) {
        result.first_pixels_ms = at;
      }
      if (result.first_pixels_ms) {
        if (const auto block = find_colour_block(image, run.plan.card)) {
          result.card_ms = at;
          run.card_at = Point{area->x + block->x, area->y + block->y};
        }
      }
      window_polled = true;
      ++result.polls;
      frames.offer(image, at);
    }
    next_poll = std::max(next_poll + run.plan.poll_interval, Clock::now());
    std::this_thread::sleep_until(next_poll);
  }
  if (result.polls > 1) {
    result.mean_poll_interval_ms =
        std::chrono::duration<double, std::milli>(Clock::now() - first_poll).count() / (result.polls - 1);
  }
}

bool wait_watching(std::chrono::milliseconds duration, RoundRun& run) {
  const auto end = Clock::now() + duration;
  while (Clock::now() < end) {
    if (!run.still_on()) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(kTreeLookInterval, end - Clock::now()));
  }
  return true;
}

std::optional<std::uint64_t> ticks_of(std::optional<pid_t> pid) {
  if (!pid) return std::nullopt;
  if (auto sample = sample_process(*pid)) return sample->cpu_ticks;
  return std::nullopt;
}

double percent_of_a_core(std::uint64_t ticks, std::chrono::duration<double> over) {
  return 100.0 * static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / over.count();
}

void measure_idle(RoundRun& run) {
  CpuMeter meter;
  meter.begin(run.tree.look());
  const auto x_begin = ticks_of(run.plan.x_server);
  const auto start = Clock::now();
  const auto end = start + run.plan.idle;
  while (Clock::now() < end) {
    std::this_thread::sleep_for(std::min<Clock::duration>(kIdleSampleInterval, end - Clock::now()));
    if (!run.still_on()) return;
    meter.add(run.tree.look());
  }
  const std::chrono::duration<double> over = Clock::now() - start;
  run.result.idle_cpu_percent = percent_of_a_core(meter.ticks(), over);
  if (const auto x_end = ticks_of(run.plan.x_server); x_begin && x_end) {
    run.result.x_server_cpu_percent = percent_of_a_core(*x_end - *x_begin, over);
  }
}

void measure_memory(RoundRun& run) {
  MemoryUse total;
  int processes = 0;
  for (const auto& [key, sample] : run.tree.look()) {
    if (auto memory = process_memory(key.pid)) {
      total.rss_kib += memory->rss_kib;
      total.pss_kib += memory->pss_kib;
      ++processes;
    }
  }
  run.result.memory = total;
  run.result.processes = processes;
}

// The WebKit processes end by themselves once their program is gone; the
// bench started only the program, so it waits for them and reports any left.
std::vector<pid_t> still_present(const std::map<ProcessKey, ProcessSample>& tree, pid_t program) {
  std::vector<pid_t> present;
  for (const auto& [key, sample] : tree) {
    if (key.pid == program) continue;
    const auto now = sample_process(key.pid);
    if (now && now->start_ticks == key.start_ticks && now->state != 'Z') present.push_back(key.pid);
  }
  return present;
}

std::vector<pid_t> wait_for_descendants(const std::map<ProcessKey, ProcessSample>& tree, pid_t program) {
  const auto deadline = Clock::now() + kDescendantsGrace;
  std::vector<pid_t> present = still_present(tree, program);
  while (!present.empty() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    present = still_present(tree, program);
  }
  return present;
}

// With --frames, the window as it idled too: the look that the idle CPU paid for.
void write_settled_frame(ScreenWatch& screen, Clock::time_point exec_time, const RoundRun& run) {
  if (run.plan.frames_folder.empty()) return;
  screen.take_events();
  const auto area = screen.window_area();
  if (!area) return;
  FrameDump(run.plan.frames_folder, run.plan.frames_prefix + "-settled").offer(screen.grab(*area), ms_since(exec_time));
}

// The pointer comes to rest at the screen's far corner, outside the window.
bool press_card(ScreenWatch& screen, Clock::time_point exec_time, RoundRun& run) {
  const Rect& whole = screen.screen();
  if (!screen.click(run.card_at.x, run.card_at.y, whole.width - 1, whole.height - 1)) {
    run.result.failure = "the X server has no XTest extension to click with";
    return false;
  }
  const auto deadline = exec_time + run.plan.card_timeout;
  while (Clock::now() < deadline) {
    if (!run.still_on()) return false;
    if (!run.plan.pressed || run.plan.pressed()) {
      run.result.pressed_ms = ms_since(exec_time);
      return true;
    }
    std::this_thread::sleep_for(kTreeLookInterval);
  }
  run.result.failure = "the click on the card's button took no effect";
  return false;
}

void measure_round(ScreenWatch& screen, Clock::time_point exec_time, RoundRun& run) {
  watch_window(screen, exec_time, run);
  if (run.result.interrupted || run.result.program_ended || !run.result.card_ms) return;
  if (run.plan.press_card && !press_card(screen, exec_time, run)) return;
  if (!wait_watching(run.plan.settle, run)) return;
  measure_idle(run);
  if (run.result.interrupted || run.result.program_ended) return;
  if (run.plan.idle_check) {
    if (auto wrong = run.plan.idle_check()) {
      run.result.failure = std::move(*wrong);
    }
  }
  measure_memory(run);
  write_settled_frame(screen, exec_time, run);
}

}  // namespace

RoundResult run_round(const RoundPlan& plan) {
  RoundResult result;
  ScratchFolder folder;
  if (!folder.made()) {
    result.failure = "couldn't make a scratch folder";
    return result;
  }
  const Environment environment = round_environment(plan, folder.path());
  const std::filesystem::path stderr_file = folder.path() / "stderr";

  // The poller is connected and has read the empty screen before the program starts.
  auto screen = ScreenWatch::open();
  if (!screen) {
    result.failure = screen.error();
    return result;
  }
  const auto exec_time = Clock::now();
  auto program = SpawnedProgram::start(plan.argv, environment, stderr_file);
  if (!program) {
    result.failure = program.error();
    return result;
  }
  TreeWatch tree(program->pid(), exec_time, result.web_process_ends);
  RoundRun run{plan, *program, tree, result};
  measure_round(*screen, exec_time, run);

  const auto last_tree = tree.tree();
  program->stop();
  result.left_running = wait_for_descendants(last_tree, program->pid());
  if (result.program_ended || !result.web_process_ends.empty() || !result.card_ms) {
    result.stderr_tail = last_lines(stderr_file, kStderrTailLines);
  }
  return result;
}

}  // namespace tarrow::bench
