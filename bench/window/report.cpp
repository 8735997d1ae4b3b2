#include "report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

namespace tarrow::bench {
namespace {

struct Figure {
  std::string name;
  std::function<std::optional<double>(const RoundResult&)> value;
  int decimals = 0;
};

std::optional<double> mib(std::optional<MemoryUse> memory, std::uint64_t MemoryUse::*field) {
  if (!memory) return std::nullopt;
  return static_cast<double>((*memory).*field) / 1024.0;
}

const std::vector<Figure>& figures() {
  static const std::vector<Figure> list{
      {"window mapped, ms", [](const RoundResult& r) { return r.mapped_ms; }, 0},
      {"first pixels, ms", [](const RoundResult& r) { return r.first_pixels_ms; }, 0},
      {"screen drawn, ms", [](const RoundResult& r) { return r.card_ms; }, 0},
      {"idle CPU, % of a core", [](const RoundResult& r) { return r.idle_cpu_percent; }, 2},
      {"X server idle CPU, %", [](const RoundResult& r) { return r.x_server_cpu_percent; }, 2},
      {"RSS, MiB", [](const RoundResult& r) { return mib(r.memory, &MemoryUse::rss_kib); }, 1},
      {"PSS, MiB", [](const RoundResult& r) { return mib(r.memory, &MemoryUse::pss_kib); }, 1},
      {"processes", [](const RoundResult& r) { return r.memory ? std::optional<double>(r.processes) : std::nullopt; },
       0},
  };
  return list;
}

// A round counts towards the table when its program and web process lived
// through it; the others are reported on their own.
bool is_clean(const RoundResult& r) {
  return !r.failure && !r.interrupted && !r.program_ended && r.web_process_ends.empty() && r.card_ms.has_value();
}

struct Spread {
  double min = 0;
  double median = 0;
  double max = 0;
};

std::optional<Spread> spread_of(const std::vector<RoundResult>& rounds, const Figure& figure) {
  std::vector<double> values;
  for (const RoundResult& r : rounds) {
    if (!is_clean(r)) continue;
    if (auto v = figure.value(r)) values.push_back(*v);
  }
  if (values.empty()) return std::nullopt;
  std::ranges::sort(values);
  const std::size_t n = values.size();
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return Spread{values.front(), median, values.back()};
}

std::string spread_text(const std::optional<Spread>& spread, int decimals) {
  if (!spread) return "-";
  return fmt::format("{:.{}f} / {:.{}f} / {:.{}f}", spread->min, decimals, spread->median, decimals, spread->max,
                     decimals);
}

std::string ratio_text(const std::optional<Spread>& launcher, const std::optional<Spread>& bare) {
  if (!launcher || !bare || bare->median <= 0) return "-";
  return fmt::format("{:.2f}x", launcher->median / bare->median);
}

std::string optional_text(std::optional<double> value, int decimals, std::string_view unit) {
  if (!value) return "-";
  return fmt::format("{:.{}f}{}", *value, decimals, unit);
}

std::string web_process_ends_text(const RoundResult& r) {
  std::string text;
  for (const WebProcessEnd& end : r.web_process_ends) {
    text += fmt::format("{}web process {} ended at {:.0f} ms", text.empty() ? "" : "; ", end.pid, end.at_ms);
  }
  return text;
}

void print_problems(const RoundResult& r) {
  if (r.failure) fmt::print("    failed: {}\n", *r.failure);
  if (r.interrupted) fmt::print("    interrupted\n");
  if (r.program_ended) fmt::print("    the program ended by itself ({})\n", *r.program_ended);
  if (!r.web_process_ends.empty()) fmt::print("    {} while the program ran\n", web_process_ends_text(r));
  if (!r.failure && !r.interrupted && !r.card_ms) fmt::print("    the screen's accent block never showed\n");
  for (pid_t pid : r.left_running) fmt::print("    process {} was still there 5 s after the program ended\n", pid);
  if (!r.stderr_tail.empty()) fmt::print("    last lines of its standard error:\n{}", r.stderr_tail);
}

int rounds_where(const std::vector<RoundResult>& rounds, auto predicate) {
  return static_cast<int>(std::ranges::count_if(rounds, predicate));
}

void print_health(std::string_view name, const std::vector<RoundResult>& rounds) {
  const int total = static_cast<int>(rounds.size());
  const int web_ended = rounds_where(rounds, [](const RoundResult& r) { return !r.web_process_ends.empty(); });
  const int no_card = rounds_where(rounds, [](const RoundResult& r) { return !r.failure && !r.card_ms; });
  const int ended = rounds_where(rounds, [](const RoundResult& r) { return r.program_ended.has_value(); });
  fmt::print("{}: {} of {} rounds counted; web process died in {}, screen never showed in {}, program ended in {}\n",
             name, rounds_where(rounds, is_clean), total, web_ended, no_card, ended);
}

}  // namespace

void print_round(std::string_view name, int round, const RoundResult& r) {
  fmt::print(
      "round {} {:16}: mapped {}, first pixels {}, screen {}, idle CPU {}, X server {}, RSS {}, PSS {}, {} "
      "processes, {} polls every {:.1f} ms\n",
      round, name, optional_text(r.mapped_ms, 0, " ms"), optional_text(r.first_pixels_ms, 0, " ms"),
      optional_text(r.card_ms, 0, " ms"), optional_text(r.idle_cpu_percent, 2, "%"),
      optional_text(r.x_server_cpu_percent, 2, "%"), optional_text(mib(r.memory, &MemoryUse::rss_kib), 1, " MiB"),
      optional_text(mib(r.memory, &MemoryUse::pss_kib), 1, " MiB"), r.processes, r.polls, r.mean_poll_interval_ms);
  print_problems(r);
  std::fflush(stdout);
}

void print_table(const ScreenRounds& launcher_rounds, const ScreenRounds& bare_rounds) {
  fmt::print("\nlauncher, {}\n", launcher_rounds.name);
  fmt::print("{:<24}{:>30}{:>30}{:>18}\n", "figure", "launcher min / median / max", "bare min / median / max",
             "launcher/bare");
  fmt::print("{:<24}{:>30}{:>30}{:>18}\n", "", "", "", "(of medians)");
  for (const Figure& figure : figures()) {
    const auto launcher = spread_of(launcher_rounds.rounds, figure);
    const auto bare = spread_of(bare_rounds.rounds, figure);
    fmt::print("{:<24}{:>30}{:>30}{:>18}\n", figure.name, spread_text(launcher, figure.decimals),
               spread_text(bare, figure.decimals), ratio_text(launcher, bare));
  }
}

void print_summary(const BenchRounds& rounds) {
  for (const ScreenRounds& screen : rounds.launcher) print_table(screen, rounds.bare_window);
  fmt::print("\n");
  for (const ScreenRounds& screen : rounds.launcher) print_health("launcher, " + screen.name, screen.rounds);
  print_health("bare", rounds.bare_window.rounds);
}

}  // namespace tarrow::bench
