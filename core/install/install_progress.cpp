#include "core/install/install_progress.hpp"

#include <algorithm>
#include <limits>

#include "core/install/installs_view.hpp"

namespace tarrow {
namespace {

constexpr auto kProgressEventInterval = std::chrono::milliseconds(100);

struct ByteCounts {
  std::uint64_t* done;
  std::uint64_t total;
};

// Only Checking and Downloading count bytes.
std::optional<ByteCounts> byte_counts(InstallPhase& phase) {
  if (auto* checking = std::get_if<CheckingPhase>(&phase)) return ByteCounts{&checking->done, checking->total};
  if (auto* downloading = std::get_if<DownloadingPhase>(&phase)) {
    return ByteCounts{&downloading->done, downloading->total};
  }
  return std::nullopt;
}

bool is_failed(const InstallEntry& entry) { return std::holds_alternative<FailedPhase>(entry.phase); }

bool is_settable(const InstallPhase& phase) {
  return std::holds_alternative<CheckingPhase>(phase) || std::holds_alternative<DownloadingPhase>(phase) ||
         std::holds_alternative<WaitingForGamePhase>(phase) || std::holds_alternative<PlacingPhase>(phase);
}

// Keeps done at most total from the start of a counting phase.
void cap_done(InstallPhase& phase) {
  if (auto counts = byte_counts(phase)) *counts->done = std::min(*counts->done, counts->total);
}

}  // namespace

InstallProgress::InstallProgress(Emit emit, Now now) : emit_(std::move(emit)), now_(std::move(now)) {}

InstallClaim InstallProgress::begin_install(std::string_view server, std::uint64_t build, InstallMode mode,
                                            const std::function<bool()>& quick_check) {
  Lock lock(mutex_);
  const auto it = entries_.find(server);
  if (it != entries_.end() && !is_failed(it->second)) return InstallClaim::busy;
  if (quick_check && quick_check()) {
    if (it != entries_.end()) {
      entries_.erase(it);
      emit_installs(std::move(lock));
    }
    return InstallClaim::already_correct;
  }
  const InstallEntry entry{build, mode, FileListPhase{}};
  if (it != entries_.end()) {
    it->second = entry;
  } else {
    entries_.emplace(std::string(server), entry);
  }
  emit_installs(std::move(lock));
  return InstallClaim::claimed;
}

void InstallProgress::set_install_state(std::string_view server, InstallPhase phase) {
  if (!is_settable(phase)) return;
  Lock lock(mutex_);
  const auto it = entries_.find(server);
  if (it == entries_.end() || is_failed(it->second)) return;
  InstallPhase& current = it->second.phase;
  // Waiting is set again each time the job looks for a running game; only
  // the first shows a change.
  const bool still_waiting =
      std::holds_alternative<WaitingForGamePhase>(current) && std::holds_alternative<WaitingForGamePhase>(phase);
  current = phase;
  cap_done(current);
  if (!still_waiting) emit_installs(std::move(lock));
}

void InstallProgress::add_install_progress(std::string_view server, std::uint64_t bytes) {
  change_done(server, [bytes](std::uint64_t done) {
    return bytes > std::numeric_limits<std::uint64_t>::max() - done ? std::numeric_limits<std::uint64_t>::max()
                                                                    : done + bytes;
  });
}

void InstallProgress::take_back_install_progress(std::string_view server, std::uint64_t bytes) {
  change_done(server, [bytes](std::uint64_t done) { return done > bytes ? done - bytes : 0; });
}

void InstallProgress::change_done(std::string_view server,
                                  const std::function<std::uint64_t(std::uint64_t done)>& change) {
  Lock lock(mutex_);
  const auto it = entries_.find(server);
  if (it == entries_.end()) return;
  const auto counts = byte_counts(it->second.phase);
  if (!counts) return;
  const std::uint64_t uncapped = change(*counts->done);
  *counts->done = std::min(uncapped, counts->total);
  if (progress_event_due(uncapped, counts->total)) emit_installs(std::move(lock));
}

void InstallProgress::finish_install(std::string_view server) {
  Lock lock(mutex_);
  const auto it = entries_.find(server);
  if (it == entries_.end()) return;
  entries_.erase(it);
  emit_installs(std::move(lock));
}

void InstallProgress::fail_install(std::string_view server, InstallFailure kind) {
  Lock lock(mutex_);
  const auto it = entries_.find(server);
  if (it == entries_.end()) return;
  it->second.phase = FailedPhase{kind};
  emit_installs(std::move(lock));
}

std::string InstallProgress::installs_view_json() {
  Lock lock(mutex_);
  const InstallsView view = build_installs_view(entries_, revision_, now_);
  lock.unlock();
  return installs_view_to_json(view);
}

bool InstallProgress::install_running() {
  const Lock lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(), [](const auto& named) { return !is_failed(named.second); });
}

InstallEntries InstallProgress::entries() {
  const Lock lock(mutex_);
  return entries_;
}

bool InstallProgress::progress_event_due(std::uint64_t uncapped_done, std::uint64_t total) const {
  // The end of a phase always shows; in between, one event per interval.
  return !last_emit_ || uncapped_done >= total || now_() - *last_emit_ >= kProgressEventInterval;
}

void InstallProgress::emit_installs(Lock lock) {
  const std::uint64_t revision = ++revision_;
  last_emit_ = now_();
  const InstallsView view = build_installs_view(entries_, revision, now_);
  lock.unlock();
  if (emit_) emit_(installs_view_to_json(view));
}

}  // namespace tarrow
