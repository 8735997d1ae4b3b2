// The install job run in-process against the loopback download store, on a
// generated build (529 MiB in 80 files unless --size and --files say
// otherwise): a fresh install beside the naive curl | zstd | tee | sha256sum
// pipeline, a repair beside openssl dgst on one core, the bytes an update of
// two files fetches, and the memory the fresh install holds. --help lists
// the options.
#include <sys/vfs.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "generated_build.hpp"
#include "launcher_under_bench.hpp"
#include "shell_baselines.hpp"

namespace tarrow::bench {
namespace {

constexpr double kMB = 1e6;
constexpr double kMiB = 1024.0 * 1024.0;
constexpr long kTmpfsMagic = 0x01021994;
// Far beyond any build the generator could hold, and exact in a long double.
constexpr std::uint64_t kLargestSize = std::uint64_t{1} << 50;

constexpr std::string_view kUsage =
    R"(usage: tarrow_install_bench [--rounds N] [--size BYTES] [--files N] [--work DIR] [--keep]
  --rounds N     rounds of measurements (3)
  --size BYTES   the generated build's total size (529 MiB); a suffix K, M, G
                 or T (KiB, MiB, ...) counts in powers of 1024, KB, MB, GB or
                 TB in powers of 1000: 1.5G, 512M, 1500MB
  --files N      the generated build's file count (80), at least 10: the update
                 measurement replaces data/maps/map02.bin and data/sounds/sound05.ogg
  --work DIR     the folder to work in (the temporary folder, or the current
                 folder when that is in memory)
  --keep         keep the work folder
  --help         this text
)";

struct Options {
  int rounds = 3;
  BuildShape shape = default_build_shape();
  std::filesystem::path work;
  bool keep = false;
  bool help = false;
};

template <class Number>
std::optional<Number> whole_number(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "1.5G" and the like: a number of bytes, with a fraction only beside a suffix.
std::optional<std::uint64_t> byte_size(std::string_view text) {
  struct Suffix {
    std::string_view text;
    long double factor;
  };
  constexpr long double kKi = 1024.0L;
  constexpr Suffix kSuffixes[] = {
      {"KiB", kKi},
      {"MiB", kKi * kKi},
      {"GiB", kKi * kKi * kKi},
      {"TiB", kKi * kKi * kKi * kKi},
      {"KB", 1e3L},
      {"MB", 1e6L},
      {"GB", 1e9L},
      {"TB", 1e12L},
      {"K", kKi},
      {"M", kKi * kKi},
      {"G", kKi * kKi * kKi},
      {"T", kKi * kKi * kKi * kKi},
  };
  for (const Suffix& suffix : kSuffixes) {
    if (!text.ends_with(suffix.text)) continue;
    const std::string_view number = text.substr(0, text.size() - suffix.text.size());
    double value = 0;
    const auto [end, error] =
        std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::fixed);
    if (number.empty() || error != std::errc() || end != number.data() + number.size() || !std::isfinite(value) ||
        value < 0) {
      return std::nullopt;
    }
    const long double bytes = std::round(static_cast<long double>(value) * suffix.factor);
    if (bytes > static_cast<long double>(kLargestSize)) return std::nullopt;
    return static_cast<std::uint64_t>(bytes);
  }
  const auto bytes = whole_number<std::uint64_t>(text);
  if (bytes && *bytes > kLargestSize) return std::nullopt;
  return bytes;
}

std::expected<Options, std::string> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool takes_value = arg == "--rounds" || arg == "--size" || arg == "--files" || arg == "--work";
    if (takes_value && i + 1 >= argc) return std::unexpected(fmt::format("{} needs a value", arg));
    const std::string_view value = takes_value ? argv[++i] : "";
    if (arg == "--rounds") {
      const auto rounds = whole_number<int>(value);
      if (!rounds || *rounds < 1) return std::unexpected(fmt::format("--rounds {}: not a count of 1 or more", value));
      options.rounds = *rounds;
    } else if (arg == "--size") {
      const auto size = byte_size(value);
      if (!size) return std::unexpected(fmt::format("--size {}: not a size such as 1610612736, 1.5G or 512M", value));
      options.shape.total_size = *size;
    } else if (arg == "--files") {
      const auto files = whole_number<std::size_t>(value);
      if (!files) return std::unexpected(fmt::format("--files {}: not a count", value));
      options.shape.file_count = *files;
    } else if (arg == "--work") {
      options.work = value;
    } else if (arg == "--keep") {
      options.keep = true;
    } else if (arg == "--help") {
      options.help = true;
    } else {
      return std::unexpected(fmt::format("unknown option {}", arg));
    }
  }
  return options;
}

std::string file_system_name(const std::filesystem::path& folder) {
  struct statfs info {};
  if (::statfs(folder.c_str(), &info) != 0) return "unknown";
  switch (static_cast<long>(info.f_type)) {
    case 0xEF53: return "ext4";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case kTmpfsMagic: return "tmpfs";
    default: return fmt::format("type {:#x}", static_cast<unsigned long>(info.f_type));
  }
}

// The temporary folder unless it is in memory: then the current folder, so
// the written files meet a disk as a player's do.
std::filesystem::path work_root(const Options& options) {
  std::filesystem::path parent = options.work;
  if (parent.empty()) {
    parent = std::filesystem::temp_directory_path();
    if (file_system_name(parent) == "tmpfs") parent = std::filesystem::current_path();
  }
  std::string pattern = (parent / "tarrow-install-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("couldn't make the work folder in " + parent.string());
  return pattern;
}

// Samples the process's resident set while it runs; VmHWM can't be reset
// between rounds, so the peak of one stretch is taken by sampling.
class ResidentPeak {
 public:
  ResidentPeak() : before_(resident_bytes()), peak_(before_), thread_([this](std::stop_token stop) { sample(stop); }) {}
  ~ResidentPeak() { thread_.request_stop(); }

  struct Figures {
    std::uint64_t before = 0;
    std::uint64_t peak = 0;
  };
  Figures stop() {
    thread_.request_stop();
    thread_.join();
    return {before_, std::max(peak_.load(), resident_bytes())};
  }

  static std::uint64_t resident_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmRSS:")) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    }
    return 0;
  }

 private:
  void sample(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      peak_ = std::max(peak_.load(), resident_bytes());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::uint64_t before_;
  std::atomic<std::uint64_t> peak_;
  std::jthread thread_;
};

struct Spread {
  double min = 0;
  double median = 0;
  double max = 0;
};

Spread spread_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {values.front(), median, values.back()};
}

void print_row(std::string_view name, const std::vector<double>& values, std::string_view format = "{:>10.1f}") {
  const Spread s = spread_of(values);
  fmt::print("{:<40}{}{}{}\n", name, fmt::format(fmt::runtime(format), s.min),
             fmt::format(fmt::runtime(format), s.median), fmt::format(fmt::runtime(format), s.max));
}

double seconds_since(BenchClock::time_point start) {
  return std::chrono::duration<double>(BenchClock::now() - start).count();
}

// Seconds in each phase of one install: the manifest (FileList), Checking,
// Downloading, Placing; the end is when install_build returned.
std::vector<double> phase_seconds(const std::vector<PhaseMark>& marks, BenchClock::time_point start,
                                  BenchClock::time_point end) {
  constexpr std::size_t kShown[] = {0, 1, 2, 4};
  std::vector<double> seconds(std::size(kShown), 0.0);
  for (std::size_t m = 0; m < marks.size(); ++m) {
    const auto from = m == 0 ? start : marks[m].at;
    const auto to = m + 1 < marks.size() ? marks[m + 1].at : end;
    const auto shown = std::find(std::begin(kShown), std::end(kShown), marks[m].phase);
    if (shown == std::end(kShown)) continue;
    seconds[static_cast<std::size_t>(shown - std::begin(kShown))] += std::chrono::duration<double>(to - from).count();
  }
  return seconds;
}

struct RoundFigures {
  double install_mbps = 0;
  double pipeline_mbps = 0;
  double repair_mbps = 0;
  double openssl_mbps = 0;
  double peak_rss_mib = 0;
  double rss_before_mib = 0;
  std::uint64_t update_fetched = 0;
  std::uint64_t update_expected = 0;
  std::vector<double> install_phases;
};

class Bench {
 public:
  Bench(std::filesystem::path root, std::vector<FileLayout> layout)
      : root_(std::move(root)), launcher_(root_ / "data"), layout_(std::move(layout)) {}

  void generate() {
    const auto start = BenchClock::now();
    build_ =
        store_build(store(), LauncherUnderBench::kGroup, 1, store_files(store(), LauncherUnderBench::kGroup, layout_));
    fmt::print("generated {} files, {} bytes ({:.1f} MiB), in {:.1f} s\n", build_.files.size(), build_.total_size(),
               static_cast<double>(build_.total_size()) / kMiB, seconds_since(start));
  }

  std::optional<RoundFigures> round(int number) {
    RoundFigures figures;
    if (!launcher_.list_build(build_)) {
      failed("the list of the build wasn't taken in");
      return std::nullopt;
    }
    if (!fresh_install(figures) || !naive_pipeline(figures) || !repair(figures) || !openssl_digest(figures) ||
        !update(number, figures)) {
      return std::nullopt;
    }
    return figures;
  }

  [[nodiscard]] std::uint64_t compressed_total() const { return compressed_total_; }
  [[nodiscard]] const StoredBuild& build() const { return build_; }

 private:
  dev::DownloadStore& store() { return launcher_.store(); }
  [[nodiscard]] double mbps(double seconds) const { return static_cast<double>(build_.total_size()) / kMB / seconds; }

  static bool failed(std::string_view what) {
    fmt::print(stderr, "install bench: {}\n", what);
    return false;
  }

  // Every byte the store has sent of the files it holds.
  std::uint64_t file_bytes_sent() {
    std::uint64_t total = 0;
    for (const auto& digest : every_digest_) {
      total += store().count(store().file_path(LauncherUnderBench::kGroup, digest)).bytes;
    }
    return total;
  }

  void note_digests(const StoredBuild& build) {
    for (const auto& file : build.files) {
      if (std::find(every_digest_.begin(), every_digest_.end(), file.sha256) == every_digest_.end()) {
        every_digest_.push_back(file.sha256);
      }
    }
  }

  // Earlier rounds' dirty pages reach the disk first, so neither side of a
  // comparison pays for the other's writes.
  static void settle_disk() { ::sync(); }

  bool fresh_install(RoundFigures& figures) {
    launcher_.remove_installation();
    note_digests(build_);
    settle_disk();
    const std::uint64_t sent_before = file_bytes_sent();
    launcher_.app().clear_phase_marks();
    ResidentPeak resident;
    const auto start = BenchClock::now();
    const InstallOutcome outcome = launcher_.install(false);
    const auto end = BenchClock::now();
    const auto memory = resident.stop();
    if (outcome != InstallOutcome::Ready) return failed("the fresh install didn't end Ready");
    figures.install_mbps = mbps(std::chrono::duration<double>(end - start).count());
    figures.install_phases = phase_seconds(launcher_.app().phase_marks(), start, end);
    figures.peak_rss_mib = static_cast<double>(memory.peak) / kMiB;
    figures.rss_before_mib = static_cast<double>(memory.before) / kMiB;
    compressed_total_ = file_bytes_sent() - sent_before;
    return true;
  }

  bool naive_pipeline(RoundFigures& figures) {
    const std::filesystem::path folder = root_ / "pipeline";
    std::filesystem::remove_all(folder);
    settle_disk();
    const auto run = run_naive_pipeline(build_, store().base(LauncherUnderBench::kGroup),
                                        store().cookie_text(LauncherUnderBench::kGroup), folder, root_);
    std::filesystem::remove_all(folder);
    if (!run) return failed("the naive pipeline failed");
    if (!run->digests_right) return failed("the naive pipeline printed wrong digests");
    figures.pipeline_mbps = mbps(run->seconds);
    return true;
  }

  bool repair(RoundFigures& figures) {
    settle_disk();
    read_through(build_, launcher_.client_folder());
    const auto start = BenchClock::now();
    const InstallOutcome outcome = launcher_.install(true);
    const double seconds = seconds_since(start);
    if (outcome != InstallOutcome::Ready) return failed("the repair didn't end Ready");
    figures.repair_mbps = mbps(seconds);
    return true;
  }

  bool openssl_digest(RoundFigures& figures) {
    read_through(build_, launcher_.client_folder());
    const auto run = run_openssl_digest(build_, launcher_.client_folder(), root_);
    if (!run) return failed("openssl dgst failed");
    if (!run->digests_right) return failed("openssl dgst printed wrong digests");
    figures.openssl_mbps = mbps(run->seconds);
    return true;
  }

  // Two files get new content in the next build; only they may come down.
  bool update(int round, RoundFigures& figures) {
    std::vector<StoredFile> files = build_.files;
    for (std::size_t i = 0; i < layout_.size(); ++i) {
      if (std::find(std::begin(kChangedPaths), std::end(kChangedPaths), layout_[i].path) == std::end(kChangedPaths)) {
        continue;
      }
      FileLayout changed = layout_[i];
      changed.seed = 1000 * static_cast<std::uint64_t>(round) + i;
      const std::string content = file_content(changed);
      figures.update_expected += dev::zstd_compress(content).size();
      files[i].sha256 = store().put_file(LauncherUnderBench::kGroup, content);
    }
    StoredBuild next = store_build(store(), LauncherUnderBench::kGroup, build_.number + 1, std::move(files));
    note_digests(next);
    if (!launcher_.list_build(next)) return failed("the list of the updated build wasn't taken in");
    const std::uint64_t sent_before = file_bytes_sent();
    if (launcher_.install(false) != InstallOutcome::Ready) return failed("the update didn't end Ready");
    figures.update_fetched = file_bytes_sent() - sent_before;
    build_ = std::move(next);
    return true;
  }

  std::filesystem::path root_;
  LauncherUnderBench launcher_;
  std::vector<FileLayout> layout_;
  StoredBuild build_;
  std::vector<std::string> every_digest_;
  std::uint64_t compressed_total_ = 0;
};

void report(const std::vector<RoundFigures>& rounds, const Bench& bench) {
  auto column = [&rounds](auto pick) {
    std::vector<double> values;
    for (const auto& round : rounds) values.push_back(pick(round));
    return values;
  };
  fmt::print("\n{} rounds; MB = 1,000,000 bytes; build {} bytes in {} files, {} bytes compressed (zstd level 3)\n",
             rounds.size(), bench.build().total_size(), bench.build().files.size(), bench.compressed_total());
  fmt::print("{:<40}{:>10}{:>10}{:>10}\n", "", "min", "median", "max");
  print_row("fresh install, MB/s", column([](const RoundFigures& r) { return r.install_mbps; }));
  print_row("naive pipeline (8 at once), MB/s", column([](const RoundFigures& r) { return r.pipeline_mbps; }));
  print_row("fresh install / pipeline", column([](const RoundFigures& r) { return r.install_mbps / r.pipeline_mbps; }),
            "{:>10.2f}");
  print_row("repair (every file hashed), MB/s", column([](const RoundFigures& r) { return r.repair_mbps; }));
  print_row("openssl dgst -sha256 (one core), MB/s", column([](const RoundFigures& r) { return r.openssl_mbps; }));
  print_row("repair / openssl", column([](const RoundFigures& r) { return r.repair_mbps / r.openssl_mbps; }),
            "{:>10.2f}");
  print_row("peak RSS in fresh install, MiB", column([](const RoundFigures& r) { return r.peak_rss_mib; }));
  print_row("  RSS when it began, MiB", column([](const RoundFigures& r) { return r.rss_before_mib; }));
  print_row("  peak above that, MiB", column([](const RoundFigures& r) { return r.peak_rss_mib - r.rss_before_mib; }));
  constexpr std::string_view kPhaseNames[] = {"manifest", "checking", "downloads + unpacking", "placing"};
  for (std::size_t p = 0; p < std::size(kPhaseNames); ++p) {
    print_row(fmt::format("  fresh install: {}, s", kPhaseNames[p]),
              column([p](const RoundFigures& r) { return r.install_phases[p]; }), "{:>10.3f}");
  }
  for (std::size_t i = 0; i < rounds.size(); ++i) {
    const auto& r = rounds[i];
    fmt::print("update of 2 files, round {}: fetched {} bytes, the 2 files compressed {} bytes, equal: {}\n", i + 1,
               r.update_fetched, r.update_expected, r.update_fetched == r.update_expected ? "yes" : "no");
  }
}

int run(const Options& options, std::vector<FileLayout> layout) {
  const std::filesystem::path root = work_root(options);
  fmt::print("work folder {} ({}; data folder, downloads and the pipeline's files all here)\n", root.string(),
             file_system_name(root));
  std::vector<RoundFigures> rounds;
  {
    Bench bench(root, std::move(layout));
    bench.generate();
    for (int i = 1; i <= options.rounds; ++i) {
      auto figures = bench.round(i);
      if (!figures) return 1;
      fmt::print("round {}: install {:.0f} MB/s, pipeline {:.0f} MB/s, repair {:.0f} MB/s, openssl {:.0f} MB/s\n", i,
                 figures->install_mbps, figures->pipeline_mbps, figures->repair_mbps, figures->openssl_mbps);
      std::fflush(stdout);
      rounds.push_back(std::move(*figures));
    }
    report(rounds, bench);
  }
  if (!options.keep) std::filesystem::remove_all(root);
  return 0;
}

}  // namespace
}  // namespace tarrow::bench

int main(int argc, char** argv) {
  const auto options = tarrow::bench::parse_options(argc, argv);
  if (!options) {
    std::cerr << "tarrow_install_bench: " << options.error() << '\n' << tarrow::bench::kUsage;
    return 2;
  }
  if (options->help) {
    std::cout << tarrow::bench::kUsage;
    return 0;
  }
  auto layout = tarrow::bench::build_layout(options->shape);
  if (!layout) {
    std::cerr << "tarrow_install_bench: " << layout.error() << '\n';
    return 2;
  }
  try {
    return tarrow::bench::run(*options, std::move(*layout));
  } catch (const std::exception& error) {
    std::cerr << "install bench: " << error.what() << '\n';
    return 1;
  }
}
