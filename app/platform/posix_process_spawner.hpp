#pragma once

#include "core/shell/process.hpp"

namespace tarrow {

// posix_spawn for programs, pthreads for threads.
class PosixProcessSpawner final : public ProcessSpawner {
 public:
  [[nodiscard]] std::expected<TicketPipe, ProcessFailure> create_ticket_pipe() override;
  [[nodiscard]] std::expected<std::unique_ptr<ChildProcess>, ProcessFailure> spawn(
      const SpawnRequest& request) override;
  [[nodiscard]] std::expected<std::unique_ptr<RunningThread>, ProcessFailure> start_thread(
      const ThreadOptions& options, std::function<void()> body) override;
};

// The thread helper on its own, for start-up code that has no spawner yet.
[[nodiscard]] std::expected<std::unique_ptr<RunningThread>, ProcessFailure> start_posix_thread(
    const ThreadOptions& options, std::function<void()> body);

}  // namespace tarrow
