#pragma once

// A program the bench starts, and ends by its own pid when it is dropped.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarrow::bench {

using Environment = std::map<std::string, std::string>;

class SpawnedProgram {
 public:
  // The child gets the bench's environment without any TARROW_LAUNCHER_
  // variable, plus `environment`; its standard error goes to `stderr_file`.
  [[nodiscard]] static std::expected<SpawnedProgram, std::string> start(const std::vector<std::string>& argv,
                                                                        const Environment& environment,
                                                                        const std::filesystem::path& stderr_file);
  SpawnedProgram(SpawnedProgram&& other) noexcept;
  SpawnedProgram& operator=(SpawnedProgram&&) = delete;
  SpawnedProgram(const SpawnedProgram&) = delete;
  ~SpawnedProgram();

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] bool running();
  // How it ended, once it has: "exit code N" or "signal N".
  [[nodiscard]] std::optional<std::string> ending();
  // SIGTERM, then SIGKILL when it is still there after `grace`.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(10));

 private:
  explicit SpawnedProgram(pid_t pid) : pid_(pid) {}
  bool reap();

  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace tarrow::bench
