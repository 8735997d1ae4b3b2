/*
 * Turns the install-progress table into the play-bar rows of the page and writes them as JSON.
 * Building comes first: each entry becomes either a failed row holding one sentence, or a working
 * row whose title comes from the install mode unless the phase replaces it, and whose note and
 * progress come from the phase. Writing then works on the finished view alone, so the clock is
 * read while rows are built and never while JSON is written. Nothing is kept between calls.
 */
#include "core/install/installs_view.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "core/shell/byte_size.hpp"
#include "core/shell/json_writer.hpp"
#include "core/shell/view_snapshot.hpp"

namespace tarrow {
namespace {

constexpr std::uint64_t kNanosecondsPerSecond = 1'000'000'000;
constexpr std::uint64_t kSecondsPerMinute = 60;
constexpr std::uint64_t kSecondsPerHour = 3600;

// The title is a format string with one placeholder for the build, filled in by row_of; the button
// text is used as it stands.
struct ModeTexts {
  std::string_view title;
  std::string_view button;
};

ModeTexts mode_texts(InstallMode mode) {
  switch (mode) {
    case InstallMode::Install: return {"Installing build {}", "Installing"};
    case InstallMode::Update: return {"Updating to build {}", "Updating"};
    case InstallMode::Check: break;
  }
  return {"Checking build {}", "Checking"};
}

// Fraction dropped, negatives and NaN to 0, too large to the largest count.
std::uint64_t saturating_count(double value) {
  // A double holds 2^64 exactly but not 2^64 - 1, so the bound is the first value that no longer
  // fits. Casting anything from there up would be undefined behaviour.
  constexpr double kBeyondRange = 18446744073709551616.0;  // 2^64
  // Written as a negation because every comparison with NaN is false, so NaN ends here too.
  if (!(value > 0.0)) return 0;
  if (value >= kBeyondRange) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// Minutes alone are rounded up, so 61 s gives "2 min left" and 3599 s gives "60 min left". From an
// hour on the leftover seconds are dropped: 7199 s gives "1 h 59 min left".
std::string time_left_text(std::uint64_t seconds) {
  if (seconds < kSecondsPerMinute) return fmt::format("{} s left", seconds);
  if (seconds < kSecondsPerHour)
    return fmt::format("{} min left", (seconds + kSecondsPerMinute - 1) / kSecondsPerMinute);
  return fmt::format("{} h {} min left", seconds / kSecondsPerHour, seconds % kSecondsPerHour / kSecondsPerMinute);
}

// A `now` at or before `since` counts as 0; a negative difference would turn into a huge unsigned
// number.
std::uint64_t elapsed_nanoseconds(InstallClock::time_point since, InstallClock::time_point now) {
  if (now <= since) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - since).count());
}

// The average rate since the phase began, and the time left at that rate;
// empty until a second has passed and some bytes have arrived.
std::string speed_part(const DownloadingPhase& phase, InstallClock::time_point now) {
  const std::uint64_t elapsed = elapsed_nanoseconds(phase.since, now);
  // Also keeps the rate above zero for the division below.
  if (phase.done == 0 || elapsed < kNanosecondsPerSecond) return {};
  const double rate =
      static_cast<double>(phase.done) / (static_cast<double>(elapsed) / static_cast<double>(kNanosecondsPerSecond));
  // With 50,000,000 of 80,000,000 bytes done after 10 s, the rate is 5,000,000 bytes a second and
  // the remaining 30,000,000 take 6 s. A started second counts as a whole one.
  const std::uint64_t seconds = saturating_count(std::ceil(static_cast<double>(phase.total - phase.done) / rate));
  // The text opens with its own separator, so the caller can append it directly and an empty
  // result leaves no stray dot.
  return fmt::format(" \u00b7 {}/s \u00b7 {}", format_byte_size(saturating_count(rate)), time_left_text(seconds));
}

std::optional<double> fraction(std::uint64_t done, std::uint64_t total) {
  // With nothing to transfer the phase counts as complete, which also avoids 0/0.
  if (total == 0) return 1.0;
  return static_cast<double>(done) / static_cast<double>(total);
}

struct PhaseTexts {
  std::optional<std::string> title;  // in place of the mode's title
  std::string note;
  std::optional<double> progress;
};

// std::visit picks the overload by phase type and needs one for every alternative. The clock is
// held by reference, so the visitor must not outlive the call that made it.
struct TextsOfPhase {
  const InstallProgress::Now& now;

  PhaseTexts operator()(const FileListPhase&) const { return {std::nullopt, "Getting the build's file list", {}}; }
  PhaseTexts operator()(const CheckingPhase& phase) const {
    return {
        std::nullopt,
        fmt::format("Checking the files \u00b7 {} of {}", format_byte_size(phase.done), format_byte_size(phase.total)),
        fraction(phase.done, phase.total)};
  }
  PhaseTexts operator()(const DownloadingPhase& phase) const {
    return {std::nullopt,
            fmt::format("{} of {}{}", format_byte_size(phase.done), format_byte_size(phase.total),
                        speed_part(phase, now())),
            fraction(phase.done, phase.total)};
  }
  PhaseTexts operator()(const WaitingForGamePhase&) const {
    return {"Waiting for the game to close", "Downloaded. It goes in once the game running from this folder closes.",
            1.0};
  }
  PhaseTexts operator()(const PlacingPhase&) const { return {std::nullopt, "Putting the files in place", 1.0}; }
  // Only satisfies std::visit: row_of returns before visiting when the phase is a failure.
  PhaseTexts operator()(const FailedPhase&) const { return {}; }
};

InstallRow row_of(const InstallEntry& entry, const InstallProgress::Now& now) {
  if (const auto* failed = std::get_if<FailedPhase>(&entry.phase)) {
    return FailedInstallRow{std::string(install_problem_text(failed->kind))};
  }
  const ModeTexts mode = mode_texts(entry.mode);
  PhaseTexts phase = std::visit(TextsOfPhase{now}, entry.phase);
  // The mode's title is chosen at run time, so fmt can't check it while compiling; a title with a
  // second placeholder would throw here.
  std::string title = phase.title ? std::move(*phase.title) : fmt::format(fmt::runtime(mode.title), entry.build);
  return WorkingInstallRow{std::move(title), std::move(phase.note), phase.progress, std::string(mode.button)};
}

// Writes one row as a complete object, whose "kind" tells the two row shapes apart. The server's
// key must already be written.
struct WriteRow {
  JsonWriter& json;

  void operator()(const WorkingInstallRow& row) const {
    json.begin_object().key("kind").string("working").key("title").string(row.title);
    json.key("note").string(row.note).key("progress").progress(row.progress);
    json.key("button").string(row.button).end_object();
  }
  void operator()(const FailedInstallRow& row) const {
    json.begin_object().key("kind").string("failed").key("problem").string(row.problem).end_object();
  }
};

}  // namespace

std::string_view install_problem_text(InstallFailure kind) {
  switch (kind) {
    case InstallFailure::NoPermission:
      return "The launcher wasn't given permission to download the game. Try again in a few minutes, or sign out and "
             "sign in again.";
    case InstallFailure::Unreachable:
      return "Couldn't reach the download. Check your connection, then press Play again.";
    case InstallFailure::ManifestDigest:
      return "The build's file list doesn't match the signed server list, so the launcher won't use it. Tell the "
             "Tarrow team.";
    case InstallFailure::ManifestDamaged:
      return "The build's file list is damaged, so the launcher won't use it. Tell the Tarrow team.";
    case InstallFailure::NewerContract:
      return "This build needs a newer launcher. Update the launcher, then press Play again.";
    case InstallFailure::FileRefused: return "A file of this build is missing from the download. Tell the Tarrow team.";
    case InstallFailure::FileMismatch:
      return "A downloaded file didn't match the build's file list, so the launcher threw it away. Press Play to try "
             "again; if it keeps happening, tell the Tarrow team.";
    // Shares the closing return with any value outside the enumeration, so the result is never
    // empty.
    case InstallFailure::WriteFailed: break;
  }
  return "The launcher couldn't write the game's files. Check that the disk has room, then try again.";
}

InstallsView build_installs_view(const InstallEntries& entries, std::uint64_t revision,
                                 const InstallProgress::Now& now) {
  InstallsView view;
  view.revision = revision;
  for (const auto& [server, entry] : entries) view.servers.emplace(server, row_of(entry, now));
  return view;
}

std::string installs_view_to_json(const InstallsView& view) {
  return write_view_snapshot(view.revision, [&](JsonWriter& json) {
    json.begin_object().key("servers").begin_object();
    // The map is ordered by server name, so equal views list their servers in the same order.
    for (const auto& [server, row] : view.servers) {
      json.key(server);
      std::visit(WriteRow{json}, row);
    }
    json.end_object().end_object();
  });
}

}  // namespace tarrow
