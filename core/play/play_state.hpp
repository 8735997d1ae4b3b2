#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/shell/http_client.hpp"
#include "core/shell/locked_ref.hpp"

namespace tarrow {

class AccessTokenSource;
class AppHandle;
class ProcessSpawner;

enum class PlayProblem : std::uint8_t { NotInstalled = 0, StartFailed = 1, ClosedAtStart = 2 };

// The game clients this launcher started and has not yet seen end.
struct RunningGames {
  std::uint64_t running = 0;
  // Clients per server; a server leaves the map when its count returns to 0.
  std::map<std::string, std::uint64_t, std::less<>> games;
  std::uint64_t revision = 0;
  std::optional<PlayProblem> problem;
};

// Where tickets are asked for, and the client that asks.
struct TicketEndpoint {
  std::string url;
  std::shared_ptr<HttpClient> client;
};

// The base is the API override, or the built-in address (HTTPS only) when none.
[[nodiscard]] std::expected<TicketEndpoint, std::string> ticket_endpoint(const std::optional<std::string>& base);

// Limits of a client's start and ticket exchange; tests shorten them.
struct PlayTimings {
  std::chrono::milliseconds ticket_exchange_limit{15'000};
  // A client that ends with exit code 2 sooner than this closed as it started.
  std::chrono::seconds closed_at_start_within{30};
};

struct PlayStateParts {
  TicketEndpoint ticket;
  std::shared_ptr<AccessTokenSource> access_tokens;
  std::shared_ptr<ProcessSpawner> spawner;
  PlayTimings timings{};
};

// The play part of the launcher state. The play lock guards only short
// sections that never wait on the network, a process or another lock; the
// client spawn lock is held only while pipes are made and a client started.
class PlayState {
 public:
  PlayState(AppHandle& app, PlayStateParts parts) : app_(app), parts_(std::move(parts)) {}
  PlayState(const PlayState&) = delete;
  PlayState& operator=(const PlayState&) = delete;

  [[nodiscard]] LockedRef<RunningGames> lock_play_state() { return {mutex_, games_}; }
  [[nodiscard]] std::mutex& client_spawn_lock() { return spawn_mutex_; }

  [[nodiscard]] AppHandle& app() const { return app_; }
  [[nodiscard]] const TicketEndpoint& ticket() const { return parts_.ticket; }
  [[nodiscard]] AccessTokenSource& access_tokens() const { return *parts_.access_tokens; }
  [[nodiscard]] ProcessSpawner& spawner() const { return *parts_.spawner; }
  [[nodiscard]] const PlayTimings& timings() const { return parts_.timings; }

 private:
  AppHandle& app_;
  PlayStateParts parts_;
  std::mutex mutex_;
  std::mutex spawn_mutex_;
  RunningGames games_;
};

}  // namespace tarrow
