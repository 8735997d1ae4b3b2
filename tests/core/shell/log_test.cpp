#include "core/shell/log.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_folder.hpp"

namespace tarrow {
namespace {

TEST(Log, line_format_is_elapsed_seconds_right_aligned_in_nine_columns) {
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  EXPECT_EQ(Logger::format_line(milliseconds(4), "hello"), "    0.004s hello\n");
  EXPECT_EQ(Logger::format_line(milliseconds(75'500), "x"), "   75.500s x\n");
  EXPECT_EQ(Logger::format_line(nanoseconds(-5), "early"), "    0.000s early\n");
  EXPECT_EQ(Logger::format_line(std::chrono::seconds(100'000), "late"), "100000.000s late\n");
}

TEST(Log, control_characters_in_a_message_are_escaped_so_it_stays_one_line) {
  struct Case {
    const char* name;
    std::string message;
    std::string written;
  };
  const Case cases[] = {
      {"line feed and carriage return", "lists: accepted a\nb\rc's list", "lists: accepted a\\nb\\rc's list"},
      {"tab", "a\tb", "a\\tb"},
      {"NUL", std::string("cut\0here", 8), "cut\\u0000here"},
      {"other control characters", "\x01\x1f\x7f", "\\u0001\\u001f\\u007f"},
      {"a backslash and UTF-8 stay as they are", "C:\\games \xC3\xA9", "C:\\games \xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Logger::format_line(std::chrono::milliseconds(4), c.message), "    0.004s " + c.written + "\n");
  }
}

TEST(Log, opening_keeps_one_previous_log_and_starts_with_the_version) {
  TempFolder folder;
  const auto path = folder.path() / "nested" / "deeper" / "launcher.log";
  {
    Logger first = Logger::open(path);
    first.write_line("first run");
  }
  {
    Logger second = Logger::open(path);
    second.write_line("second run");
  }
  Logger third = Logger::open(path);
  third.write_line("third run");

  const std::string current = read_text(path);
  const std::string previous = read_text(path.string() + ".prev");
  EXPECT_NE(current.find(fmt::format("s started, version {}\n", kLauncherVersion)), std::string::npos);
  EXPECT_EQ(current.substr(0, 9).find_first_not_of(' '), 4u) << current;
  EXPECT_NE(current.find("third run"), std::string::npos);
  EXPECT_NE(previous.find("second run"), std::string::npos);
  EXPECT_EQ(previous.find("first run"), std::string::npos);
}

TEST(Log, unwritable_folder_gives_a_logger_that_drops_lines) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  TempFolder folder;
  ::chmod(folder.path().c_str(), 0500);
  Logger logger = Logger::open(folder.path() / "launcher.log");
  EXPECT_FALSE(logger.has_file());
  logger.write_line("dropped");
  ::chmod(folder.path().c_str(), 0700);
}

TEST(Log, path_whose_folder_is_a_file_gives_a_logger_that_drops_lines) {
  TempFolder folder;
  std::ofstream(folder.path() / "blocker") << "x";
  Logger logger = Logger::open(folder.path() / "blocker" / "launcher.log");
  EXPECT_FALSE(logger.has_file());
  logger.write_line("dropped");
}

TEST(Log, concurrent_writers_never_interleave_lines) {
  TempFolder folder;
  const auto path = folder.path() / "launcher.log";
  LockedLogger log(Logger::open(path));
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([&log, w] {
      for (int i = 0; i < 200; ++i) log.write_line(std::string(50, static_cast<char>('a' + w)));
    });
  }
  for (auto& writer : writers) writer.join();
  std::istringstream lines(read_text(path));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    if (count == 1) continue;
    const std::string message = line.substr(line.find("s ") + 2);
    ASSERT_EQ(message, std::string(50, message.front())) << line;
  }
  EXPECT_EQ(count, 1 + 8 * 200);
}

}  // namespace
}  // namespace tarrow
