#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/install/install_failure.hpp"

namespace tarrow {

enum class InstallMode : std::uint8_t { Install, Update, Check };

using InstallClock = std::chrono::steady_clock;

struct FileListPhase {
  bool operator==(const FileListPhase&) const = default;
};
struct CheckingPhase {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool operator==(const CheckingPhase&) const = default;
};
struct DownloadingPhase {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  InstallClock::time_point since{};
  bool operator==(const DownloadingPhase&) const = default;
};
struct WaitingForGamePhase {
  bool operator==(const WaitingForGamePhase&) const = default;
};
struct PlacingPhase {
  bool operator==(const PlacingPhase&) const = default;
};
struct FailedPhase {
  InstallFailure kind = InstallFailure::Unreachable;
  bool operator==(const FailedPhase&) const = default;
};

using InstallPhase =
    std::variant<FileListPhase, CheckingPhase, DownloadingPhase, WaitingForGamePhase, PlacingPhase, FailedPhase>;

struct InstallEntry {
  std::uint64_t build = 0;
  InstallMode mode = InstallMode::Install;
  InstallPhase phase = FileListPhase{};
  bool operator==(const InstallEntry&) const = default;
};

// Entries by server name, in the order of the names' bytes.
using InstallEntries = std::map<std::string, InstallEntry, std::less<>>;

// What beginning an install found. The busy test, the quick check and the
// claim happen under one hold of the table's lock, so of two installs of one
// server started together exactly one claims it.
enum class InstallClaim : std::uint8_t {
  claimed,          // a FileList entry now stands for this install
  busy,             // another install of the server runs; nothing changed
  already_correct,  // the quick check found the folder current; a Failed entry was dropped
};

// The install-progress table: one entry per server whose install runs or
// last failed, the installs view's revision and the one event throttle all
// servers share. Each operation holds the mutex briefly, never across an
// await; the "installs" event is sent after the mutex is released.
class InstallProgress {
 public:
  // Sends the "installs" event with the view's JSON (the view envelope).
  using Emit = std::function<void(std::string json)>;
  using Now = std::function<InstallClock::time_point()>;

  explicit InstallProgress(
      Emit emit, Now now = [] { return InstallClock::now(); });

  // `quick_check` may be empty (a repair, or no record): then no quick check.
  // It runs under the lock and says whether the folder already holds the build.
  InstallClaim begin_install(std::string_view server, std::uint64_t build, InstallMode mode,
                             const std::function<bool()>& quick_check);
  // Checking, Downloading, WaitingForGame or Placing on a working entry.
  void set_install_state(std::string_view server, InstallPhase phase);
  void add_install_progress(std::string_view server, std::uint64_t bytes);
  // Takes back what a failed download had reported (same event rule).
  void take_back_install_progress(std::string_view server, std::uint64_t bytes);
  void finish_install(std::string_view server);
  void fail_install(std::string_view server, InstallFailure kind);

  // The installs view's JSON with the current revision, unchanged.
  [[nodiscard]] std::string installs_view_json();
  // Some entry's phase is not Failed.
  [[nodiscard]] bool install_running();
  [[nodiscard]] InstallEntries entries();

 private:
  using Lock = std::unique_lock<std::mutex>;

  // Raises the revision, builds the view under `lock`, releases it, then sends.
  void emit_installs(Lock lock);
  // The byte-progress throttle, shared by every server: `uncapped_done` is
  // the new done before it was capped at `total`.
  [[nodiscard]] bool progress_event_due(std::uint64_t uncapped_done, std::uint64_t total) const;
  // Moves the done count of a Checking or Downloading entry to
  // `change(done)`, capped at total, and sends by the throttle.
  void change_done(std::string_view server, const std::function<std::uint64_t(std::uint64_t done)>& change);

  Emit emit_;
  Now now_;
  std::mutex mutex_;
  std::uint64_t revision_ = 0;
  std::optional<InstallClock::time_point> last_emit_;
  InstallEntries entries_;
};

}  // namespace tarrow
