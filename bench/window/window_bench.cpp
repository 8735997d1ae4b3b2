// What the launcher's window costs against a bare WebKitGTK window: time from
// exec to the page's first pixels and to its screen, CPU while idle, and
// memory, over interleaved rounds of the two programs on the X display given
// by DISPLAY. The launcher is measured on three screens: the sign-in card
// (signed out), the servers screen (signed in from a stored login against a
// loopback backend) and an install's progress (the play button pressed, the
// downloads paced to last past the round). bench/window/window_bench.sh gives it its own X server,
// session bus and Secret Service.
#include <unistd.h>

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "interruption.hpp"
#include "report.hpp"
#include "round.hpp"
#include "signed_in_backend.hpp"

namespace tarrow::bench {
namespace {

// hsl(27 56% 60%): the page's --accent, the fill of the card's primary button
// and of the play button.
constexpr std::uint32_t kAccent = 0xd29360;
constexpr int kAccentTolerance = 24;
// Narrower than the bare page's block and the card's button, wider than any
// stroke of the product logo above the card.
constexpr int kMinBlockRun = 60;
constexpr int kMinBlockRows = 8;

constexpr const char* kUsage = R"(usage: tarrow_window_bench [options]
  --rounds N             rounds of each program, interleaved (default 5)
  --screens LIST         the launcher's screens, of signin,servers,progress (default all three)
  --idle SECONDS         idle window measured for CPU (default 30)
  --settle SECONDS       wait after the card shows before the idle window (default 3)
  --card-timeout SECONDS give up waiting for the card after this (default 30)
  --poll-ms MS           screen poll interval (default 2)
  --env NAME=VALUE       extra environment for both programs (repeatable)
  --launcher-env NAME=VALUE, --bare-env NAME=VALUE   for one of them only
  --launcher PATH        the launcher (default: ../app/tarrow-launcher beside this program)
  --bare PATH            the bare window (default: tarrow_bare_window beside this program)
  --x-server-pid PID     also report the X server's CPU while each program idles
  --frames DIR           write each changed poll of the window to DIR as a PPM image,
                         and the window at the end of its idle time
)";

enum class Screen { sign_in, servers, progress };

std::string_view screen_name(Screen screen) {
  switch (screen) {
    case Screen::sign_in: return "sign-in card";
    case Screen::servers: return "servers screen";
    case Screen::progress: return "install progress";
  }
  return "";
}

struct Options {
  int rounds = 5;
  std::vector<Screen> screens{Screen::sign_in, Screen::servers, Screen::progress};
  int idle_seconds = 30;
  int settle_seconds = 3;
  int card_timeout_seconds = 30;
  int poll_ms = 2;
  Environment both_environment;
  Environment launcher_environment;
  Environment bare_environment;
  std::filesystem::path launcher;
  std::filesystem::path bare;
  std::optional<pid_t> x_server;
  std::filesystem::path frames;
};

std::filesystem::path own_folder() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
}

std::optional<int> positive_number(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

bool add_assignment(std::string_view text, Environment& environment) {
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos || equals == 0) return false;
  environment[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
  return true;
}

bool read_screens(std::string_view text, std::vector<Screen>& screens) {
  screens.clear();
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view word = text.substr(0, comma);
    if (word == "signin")
      screens.push_back(Screen::sign_in);
    else if (word == "servers")
      screens.push_back(Screen::servers);
    else if (word == "progress")
      screens.push_back(Screen::progress);
    else
      return false;
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  return !screens.empty();
}

bool take_option(std::string_view name, std::string_view value, Options& options) {
  auto number_into = [&](int& field) {
    const auto number = positive_number(value);
    if (number) field = *number;
    return number.has_value();
  };
  if (name == "--rounds") return number_into(options.rounds);
  if (name == "--screens") return read_screens(value, options.screens);
  if (name == "--idle") return number_into(options.idle_seconds);
  if (name == "--settle") return number_into(options.settle_seconds);
  if (name == "--card-timeout") return number_into(options.card_timeout_seconds);
  if (name == "--poll-ms") return number_into(options.poll_ms);
  if (name == "--env") return add_assignment(value, options.both_environment);
  if (name == "--launcher-env") return add_assignment(value, options.launcher_environment);
  if (name == "--bare-env") return add_assignment(value, options.bare_environment);
  if (name == "--launcher") return (options.launcher = value, true);
  if (name == "--bare") return (options.bare = value, true);
  if (name == "--frames") return (options.frames = value, true);
  if (name == "--x-server-pid") {
    int pid = 0;
    if (!number_into(pid)) return false;
    options.x_server = pid;
    return true;
  }
  return false;
}

std::optional<Options> read_options(int argc, char** argv) {
  Options options;
  options.launcher = own_folder() / ".." / "app" / "tarrow-launcher";
  options.bare = own_folder() / "tarrow_bare_window";
  for (int i = 1; i < argc; i += 2) {
    if (std::string_view(argv[i]) == "--help") {
      fmt::print("{}", kUsage);
      std::exit(0);
    }
    if (i + 1 >= argc || !take_option(argv[i], argv[i + 1], options)) {
      fmt::print(stderr, "tarrow_window_bench: bad option {}\n{}", argv[i], kUsage);
      return std::nullopt;
    }
  }
  return options;
}

RoundPlan plan_for(Subject subject, int round, const Options& options) {
  RoundPlan plan;
  plan.subject = subject;
  plan.argv = {subject == Subject::launcher ? options.launcher.string() : options.bare.string()};
  plan.environment = options.both_environment;
  for (const auto& [name, value] :
       subject == Subject::launcher ? options.launcher_environment : options.bare_environment) {
    plan.environment[name] = value;
  }
  plan.card = ColourBlock{kAccent, kAccentTolerance, kMinBlockRun, kMinBlockRows};
  plan.poll_interval = std::chrono::milliseconds(options.poll_ms);
  plan.card_timeout = std::chrono::seconds(options.card_timeout_seconds);
  plan.settle = std::chrono::seconds(options.settle_seconds);
  plan.idle = std::chrono::seconds(options.idle_seconds);
  plan.x_server = options.x_server;
  plan.frames_folder = options.frames;
  plan.frames_prefix = fmt::format("round{}-{}", round, subject == Subject::launcher ? "launcher" : "bare");
  return plan;
}

std::string environment_text(const Environment& environment) {
  std::string text;
  for (const auto& [name, value] : environment) text += fmt::format(" {}={}", name, value);
  return text.empty() ? " (none)" : text;
}

void print_plan(const Options& options) {
  fmt::print("window bench: {} rounds of each, card within {} s, {} s settle, {} s idle, screen polled every {} ms\n",
             options.rounds, options.card_timeout_seconds, options.settle_seconds, options.idle_seconds,
             options.poll_ms);
  fmt::print("launcher: {}\nbare:     {}\n", options.launcher.string(), options.bare.string());
  fmt::print("extra environment, both:{}; launcher only:{}; bare only:{}\n\n",
             environment_text(options.both_environment), environment_text(options.launcher_environment),
             environment_text(options.bare_environment));
}

void record(std::string_view name, int round, RoundResult result, ScreenRounds& rounds) {
  print_round(name, round, result);
  rounds.rounds.push_back(std::move(result));
}

RoundResult launcher_round(Screen screen, int round, const Options& options) {
  RoundPlan plan = plan_for(Subject::launcher, round, options);
  plan.frames_prefix += fmt::format("-{}", static_cast<int>(screen));
  if (screen == Screen::sign_in) return run_round(plan);
  plan.card.anywhere = true;
  auto backend = SignedInBackend::start(screen == Screen::progress);
  if (!backend) {
    RoundResult failed;
    failed.failure = backend.error();
    return failed;
  }
  for (const auto& [name, value] : (*backend)->environment()) plan.environment[name] = value;
  if (screen == Screen::progress) {
    plan.press_card = true;
    plan.pressed = [&] { return (*backend)->download_started(); };
    plan.idle_check = [&]() -> std::optional<std::string> {
      if (!(*backend)->download_finished()) return std::nullopt;
      return "the install finished before the idle window ended";
    };
  }
  return run_round(plan);
}

// Bare first in each round, so that neither program always runs on a machine
// just warmed by the other.
bool run_rounds(const Options& options, BenchRounds& results) {
  for (Screen screen : options.screens) results.launcher.push_back(ScreenRounds{std::string(screen_name(screen)), {}});
  for (int round = 1; round <= options.rounds; ++round) {
    record("bare", round, run_round(plan_for(Subject::bare_window, round, options)), results.bare_window);
    if (results.bare_window.rounds.back().interrupted) return false;
    for (std::size_t i = 0; i < options.screens.size(); ++i) {
      record(results.launcher[i].name, round, launcher_round(options.screens[i], round, options), results.launcher[i]);
      if (results.launcher[i].rounds.back().interrupted) return false;
    }
  }
  return true;
}

}  // namespace
}  // namespace tarrow::bench

int main(int argc, char** argv) {
  using namespace tarrow::bench;
  const auto options = read_options(argc, argv);
  if (!options) return 2;
  if (std::getenv("DISPLAY") == nullptr) {
    fmt::print(stderr, "tarrow_window_bench: DISPLAY is not set\n");
    return 2;
  }
  stop_on_interrupt();
  print_plan(*options);
  BenchRounds results;
  const bool finished = run_rounds(*options, results);
  print_summary(results);
  if (!finished) fmt::print("interrupted: the table holds the rounds that finished\n");
  return finished ? 0 : 130;
}
