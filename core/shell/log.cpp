#include "core/shell/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <system_error>

namespace tarrow {

Logger::Logger(Logger&& other) noexcept : fd_(other.fd_), started_(other.started_) { other.fd_ = -1; }

Logger& Logger::operator=(Logger&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    started_ = other.started_;
    other.fd_ = -1;
  }
  return *this;
}

Logger::~Logger() { close(); }

void Logger::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Logger Logger::open(const std::filesystem::path& log_path) {
  std::error_code ignored;
  if (log_path.has_parent_path()) std::filesystem::create_directories(log_path.parent_path(), ignored);
  std::filesystem::path previous = log_path;
  previous += ".prev";
  std::filesystem::rename(log_path, previous, ignored);

  Logger logger;
  logger.fd_ = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  logger.started_ = std::chrono::steady_clock::now();
  logger.write_line(fmt::format("started, version {}", kLauncherVersion));
  return logger;
}

std::string Logger::format_line(std::chrono::nanoseconds elapsed, std::string_view message) {
  if (elapsed.count() < 0) elapsed = std::chrono::nanoseconds::zero();
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const double seconds =
      static_cast<double>(whole.count()) + static_cast<double>((elapsed - whole).count()) / 1e9;
  return fmt::format("{:>9.3f}s {}\n", seconds, message);
}

void Logger::write_line(std::string_view message) const {
  const auto elapsed = std::chrono::steady_clock::now() - started_;
  if (fd_ < 0) return;
  const std::string line = format_line(elapsed, message);
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t written = ::write(fd_, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

void LockedLogger::write_line(std::string_view message) const {
  std::lock_guard lock(mutex_);
  logger_.write_line(message);
}

}  // namespace tarrow
