#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "build_settings.hpp"
#include "core/shell/files.hpp"

namespace tarrow {

inline constexpr std::string_view kLauncherVersion = build::kLauncherVersion;

// The run's log file. Every failure is silent: the launcher runs the same
// with or without a log.
class Logger {
 public:
  Logger() = default;

  // Creates the folder, keeps the previous log as ".prev", creates the new
  // file and writes the "started" line.
  [[nodiscard]] static Logger open(const std::filesystem::path& log_path);

  // Writes one line; no buffer, so a crash loses nothing already logged.
  void write_line(std::string_view message) const;

  [[nodiscard]] bool has_file() const { return file_.is_open(); }
  void close() { file_.reset(); }

  // Formats the elapsed-seconds field and message as they appear in the file.
  [[nodiscard]] static std::string format_line(std::chrono::nanoseconds elapsed, std::string_view message);

 private:
  UniqueFd file_;
  std::chrono::steady_clock::time_point started_{};
};

// The log behind the log lock, as the shared launcher state holds it. The lock
// never refuses a writer: a std::mutex has no poisoning.
class LockedLogger {
 public:
  explicit LockedLogger(Logger logger) : logger_(std::move(logger)) {}
  void write_line(std::string_view message) const;
  // Closes the file for the end of the run; later lines are dropped.
  void close();

 private:
  mutable std::mutex mutex_;
  Logger logger_;
};

}  // namespace tarrow
