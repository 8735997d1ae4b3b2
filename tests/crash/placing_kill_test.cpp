// Placing killed at random moments: a child program places one of two builds
// in turn and gets SIGKILL while it does. After every kill the installed record
// is the old one, none, or the new one, never half of one, and a record that is
// there describes the client folder as it is.
//
// The child is a program of its own rather than the launcher's `repair`: it
// tells the test the moment placing begins, with no sign-in, download or
// unpacking in front of it, so the random delays land inside placing.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "core/shell/files.hpp"
#include "crash/kill_builds.hpp"
#include "support/temp_folder.hpp"

extern char** environ;

namespace tarrow {
namespace {

using namespace std::chrono_literals;
using namespace tarrow::crash_testing;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 40;
// Placing ends in a flush of the whole file system, whose time other writers
// on the disk stretch; rounds go on, up to this many, until enough kills
// landed inside placing.
constexpr int kMostRounds = kRounds * 4;

std::uint32_t seed_for_this_run() {
  if (const char* given = std::getenv("TARROW_KILL_SEED")) return static_cast<std::uint32_t>(std::stoul(given));
  return std::random_device{}();
}

// One run of the child; reaped by the end of its life whatever happened.
class PlacingChild {
 public:
  PlacingChild(const std::filesystem::path& data_folder, char build) {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    output_.reset(ends[0]);
    UniqueFd write_end(ends[1]);
    const std::string program = TARROW_PLACE_BUILD_CHILD;
    std::string folder = data_folder.string();
    std::string which(1, build);
    char* argv[] = {const_cast<char*>(program.c_str()), folder.data(), which.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~PlacingChild() { kill_now(); }
  PlacingChild(const PlacingChild&) = delete;
  PlacingChild& operator=(const PlacingChild&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }

  // True once the child has said `line`; false at its end or the deadline.
  bool wait_for_line(std::string_view line, std::chrono::milliseconds deadline = 20s) {
    const auto end = Clock::now() + deadline;
    while (said_.find(line) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) return false;
      pollfd ready{output_.get(), POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[64];
      const ssize_t count = ::read(output_.get(), buffer, sizeof buffer);
      if (count <= 0) return false;
      said_.append(buffer, static_cast<std::size_t>(count));
    }
    return true;
  }

  // SIGKILL unless it has been reaped already (a child that has ended but is
  // not reaped keeps its id, so the signal can reach no other process).
  void kill_now() {
    if (pid_ <= 0 || status_) return;
    ::kill(pid_, SIGKILL);
    reap();
  }

  // Waits for the end; true when the child ended by itself with 0.
  bool finished_well() {
    reap();
    return status_ && WIFEXITED(*status_) && WEXITSTATUS(*status_) == 0;
  }
  [[nodiscard]] bool was_killed() const { return status_ && WIFSIGNALED(*status_); }
  [[nodiscard]] int status() const { return status_.value_or(-1); }

 private:
  void reap() {
    if (pid_ <= 0 || status_) return;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
  }

  pid_t pid_ = -1;
  UniqueFd output_;
  std::string said_;
  std::optional<int> status_;
};

class PlacingUnderKills : public ::testing::Test {
 protected:
  // One run to its end; the time from "placing" to the child's end.
  Clock::duration place_to_the_end(char build) {
    PlacingChild child(data_.path(), build);
    EXPECT_TRUE(child.started());
    EXPECT_TRUE(child.wait_for_line("placing\n"));
    const auto began = Clock::now();
    EXPECT_TRUE(child.wait_for_line("placed\n"));
    const auto took = Clock::now() - began;
    EXPECT_TRUE(child.finished_well()) << "status " << child.status();
    EXPECT_EQ(read_installed_record(paths_.record), expected_record(build));
    return took;
  }

  // The record as a kill left it: absent, or one whole record.
  std::optional<Record> record_on_disk() {
    if (!std::filesystem::exists(std::filesystem::symlink_status(paths_.record))) return std::nullopt;
    auto record = read_installed_record(paths_.record);
    EXPECT_TRUE(record.has_value()) << "half a record:\n" << read_text(paths_.record);
    return record;
  }

  TempFolder data_;
  ServerFolder paths_ = folder_of(data_.path());
};

TEST_F(PlacingUnderKills, the_record_is_the_old_one_none_or_the_new_one_and_matches_the_folder) {
  const std::uint32_t seed = seed_for_this_run();
  std::cout << "kill delays seeded with " << seed << " (TARROW_KILL_SEED repeats them)\n";
  SCOPED_TRACE("TARROW_KILL_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);

  // Two whole runs, one of each build, time placing and leave a record to replace.
  const auto took = std::max(place_to_the_end('b'), place_to_the_end('a'));
  ASSERT_FALSE(HasFailure());
  const auto took_us = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
  std::cout << "placing " << kFilesPerBuild << " files took " << took_us << " us\n";
  // Every other kill aims at the end, where the record is written.
  std::uniform_int_distribution<std::int64_t> anywhere(0, took_us * 11 / 10);
  std::uniform_int_distribution<std::int64_t> near_the_end(took_us * 7 / 10, took_us * 11 / 10);

  int killed_inside = 0;
  std::map<std::string, int> outcomes;
  std::optional<Record> old_record = expected_record('a');
  int round = 0;
  for (; round < kRounds || (killed_inside < kRounds / 4 && round < kMostRounds); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const char build = round % 2 == 0 ? 'b' : 'a';
    const Record new_record = expected_record(build);
    {
      PlacingChild child(data_.path(), build);
      ASSERT_TRUE(child.started());
      ASSERT_TRUE(child.wait_for_line("placing\n"));
      std::this_thread::sleep_for(std::chrono::microseconds(round % 2 == 0 ? anywhere(random) : near_the_end(random)));
      child.kill_now();
      // What it said before it ended is still in the pipe.
      if (child.wait_for_line("placed\n", 1s)) {
        EXPECT_TRUE(child.was_killed() || child.finished_well()) << "status " << child.status();
      } else {
        EXPECT_TRUE(child.was_killed()) << "status " << child.status();
        ++killed_inside;
      }
    }
    const auto record = record_on_disk();
    ASSERT_FALSE(HasFailure());
    if (record) {
      EXPECT_TRUE(*record == new_record || (old_record && *record == *old_record))
          << "neither the old record nor the new one";
      EXPECT_TRUE(installed_record_matches(*record, paths_.folder, record->manifest_sha256))
          << "the record does not describe the folder";
    }
    ++outcomes[!record ? "none" : *record == new_record ? "new" : "old"];
    old_record = record;
  }
  for (const auto& [outcome, count] : outcomes) std::cout << "record " << outcome << " after " << count << " kills\n";
  std::cout << killed_inside << " of " << round << " kills landed inside placing\n";
  // Half the delays are spread over placing and half over its end; a quarter
  // is far below what any seed gives and still proves the point.
  EXPECT_GE(killed_inside, kRounds / 4) << "the kills missed placing, so the test proved nothing";
}

}  // namespace
}  // namespace tarrow
