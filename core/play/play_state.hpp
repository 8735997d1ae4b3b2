#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/shell/locked_ref.hpp"

namespace tarrow {

enum class PlayProblem : std::uint8_t { NotInstalled = 0, StartFailed = 1, ClosedAtStart = 2 };

// The game clients this launcher started and has not yet seen end.
struct RunningGames {
  std::uint64_t running = 0;
  // Clients per server; a server leaves the map when its count returns to 0.
  std::map<std::string, std::uint64_t, std::less<>> games;
  std::uint64_t revision = 0;
  std::optional<PlayProblem> problem;
};

// The play part of the launcher state. The play lock guards only short
// sections that never wait on the network, a process or another lock.
class PlayState {
 public:
  [[nodiscard]] LockedRef<RunningGames> lock_play_state() { return {mutex_, games_}; }

 private:
  std::mutex mutex_;
  RunningGames games_;
};

}  // namespace tarrow
