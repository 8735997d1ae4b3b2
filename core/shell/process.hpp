#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/shell/files.hpp"

// Starting programs and threads, which core asks of the platform; the
// platform layer implements it (app/platform/posix_process_spawner.hpp).
namespace tarrow {

enum class ProcessFailure {
  // The program could not be started (missing, not executable, no memory).
  not_started,
  // Waiting for the child failed, or it ended by a signal and has no exit code.
  no_exit_code,
  thread_not_started,
};

// One descriptor of the launcher that the child gets under `in_child`; every
// other descriptor the launcher has stays out of the child, and a standard
// stream that is not passed is the null device there.
struct PassedDescriptor {
  int in_parent = -1;
  int in_child = -1;
};

enum class SpawnDetachment : std::uint8_t {
  // The child shares the launcher's session and standard streams; dropping
  // it waits for it.
  attached,
  // The child gets a session of its own and its standard streams on the null
  // device, so it outlives the launcher; dropping it does not wait.
  detached,
};

struct SpawnRequest {
  std::filesystem::path program;
  // The arguments after the program's own name.
  std::vector<std::string> arguments;
  // The launcher's own working folder when absent.
  std::optional<std::filesystem::path> working_folder;
  std::vector<PassedDescriptor> passed;
  SpawnDetachment detachment = SpawnDetachment::attached;
};

// A started child. Dropping an attached child waits for it to end, so no
// ended child is left unreaped: drop it only where a wait is acceptable.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  [[nodiscard]] virtual std::int64_t id() const = 0;
  // Blocks until the child ends; its exit code.
  [[nodiscard]] virtual std::expected<int, ProcessFailure> wait() = 0;
};

struct ThreadOptions {
  // Shown by debuggers and the system's process tools; long names are cut
  // to what the system keeps.
  std::string name;
  std::size_t stack_bytes = 0;
};

// A started thread; dropping it joins it unless it was detached.
class RunningThread {
 public:
  virtual ~RunningThread() = default;
  virtual void join() = 0;
  // For a thread that outlives its starter (a game client's ticket thread);
  // it then ends on its own and is never joined.
  virtual void detach() = 0;
};

// The two pipes of a game client's ticket exchange; every end is
// close-on-exec, so only what a spawn passes reaches a child.
struct TicketPipe {
  UniqueFd launcher_write;  // launcher-to-client pipe, the launcher's end
  UniqueFd client_read;     // launcher-to-client pipe, the client's end
  UniqueFd client_write;    // client-to-launcher pipe, the client's end
  UniqueFd launcher_read;   // client-to-launcher pipe, the launcher's end
};

class ProcessSpawner {
 public:
  [[nodiscard]] virtual std::expected<TicketPipe, ProcessFailure> create_ticket_pipe() = 0;
  virtual ~ProcessSpawner() = default;
  [[nodiscard]] virtual std::expected<std::unique_ptr<ChildProcess>, ProcessFailure> spawn(
      const SpawnRequest& request) = 0;
  [[nodiscard]] virtual std::expected<std::unique_ptr<RunningThread>, ProcessFailure> start_thread(
      const ThreadOptions& options, std::function<void()> body) = 0;
};

}  // namespace tarrow
