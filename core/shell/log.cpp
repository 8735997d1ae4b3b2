#include "core/shell/log.hpp"

#include <fmt/format.h>
#include <system_error>

namespace tarrow {

Logger Logger::open(const std::filesystem::path& log_path) {
  std::error_code ignored;
  if (log_path.has_parent_path()) std::filesystem::create_directories(log_path.parent_path(), ignored);
  std::filesystem::path previous = log_path;
  previous += ".prev";
  std::filesystem::rename(log_path, previous, ignored);

  Logger logger;
  if (auto file = open_for_writing(log_path, OpenForWriting::truncate_then_append)) logger.file_ = std::move(*file);
  logger.started_ = std::chrono::steady_clock::now();
  logger.write_line(fmt::format("started, version {}", kLauncherVersion));
  return logger;
}

namespace {

// Messages carry names from outside (a signed server name, say). A control
// character in one would split or cut its line in the file a user sends
// along with a problem, so each is written as an escape instead.
std::string escape_control_characters(std::string_view message) {
  std::string escaped;
  escaped.reserve(message.size());
  for (const char c : message) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      escaped += c;
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\t') {
      escaped += "\\t";
    } else {
      escaped += fmt::format("\\u{:04x}", byte);
    }
  }
  return escaped;
}

}  // namespace

std::string Logger::format_line(std::chrono::nanoseconds elapsed, std::string_view message) {
  if (elapsed.count() < 0) elapsed = std::chrono::nanoseconds::zero();
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const double seconds = static_cast<double>(whole.count()) + static_cast<double>((elapsed - whole).count()) / 1e9;
  return fmt::format("{:>9.3f}s {}\n", seconds, escape_control_characters(message));
}

void Logger::write_line(std::string_view message) const {
  const auto elapsed = std::chrono::steady_clock::now() - started_;
  if (!file_.is_open()) return;
  // A line that cannot be written is lost; the launcher runs on without it.
  [[maybe_unused]] const auto written = write_all(file_, format_line(elapsed, message));
}

void LockedLogger::write_line(std::string_view message) const {
  std::lock_guard lock(mutex_);
  logger_.write_line(message);
}

void LockedLogger::close() {
  std::lock_guard lock(mutex_);
  logger_.close();
}

}  // namespace tarrow
