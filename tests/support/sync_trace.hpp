#pragma once

// The order in which one test of this binary syncs and renames a file, seen
// by running that test again under strace: no test here can cut the power,
// but the order of fsync and rename is what decides what a power cut keeps.
//
//   auto steps = sync_steps_of("Suite.DISABLED_writes_it", "record.json");
//   if (!steps) GTEST_SKIP() << "strace can't trace here";
//   EXPECT_EQ(*steps, (std::vector<std::string>{"sync temporary", "rename", "sync folder"}));
//
// Only the calling thread of the traced test is traced: other threads' calls
// would interleave and split its lines.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

extern char** environ;

namespace tarrow {

namespace sync_trace_detail {

// The quoted arguments of one strace line, without their quotes.
inline std::vector<std::string> quoted(const std::string& line) {
  std::vector<std::string> texts;
  for (std::size_t at = line.find('"'); at != std::string::npos; at = line.find('"', at + 1)) {
    const std::size_t end = line.find('"', at + 1);
    if (end == std::string::npos) break;
    texts.push_back(line.substr(at + 1, end - at - 1));
    at = end;
  }
  return texts;
}

inline std::optional<long> result_of(const std::string& line) {
  const std::size_t equals = line.rfind(" = ");
  if (equals == std::string::npos) return std::nullopt;
  return std::strtol(line.c_str() + equals + 3, nullptr, 10);
}

// Runs `argv_text` with this process's environment and no output; its exit
// code, or nullopt when it could not be started or did not exit.
inline std::optional<int> run_quietly(std::vector<std::string> argv_text) {
  // LeakSanitizer can't run under a tracer.
  std::vector<std::string> env_text;
  std::string asan_options = "detect_leaks=0";
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    if (text.starts_with("ASAN_OPTIONS=")) {
      asan_options = text.substr(13) + ":detect_leaks=0";
    } else {
      env_text.push_back(text);
    }
  }
  env_text.push_back("ASAN_OPTIONS=" + asan_options);
  std::vector<char*> argv;
  std::vector<char*> envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

// Whether strace is installed and may trace here.
inline bool can_trace() { return run_quietly({"strace", "-qq", "-e", "trace=none", "true"}) == 0; }

// Runs `test` of this binary under strace; the trace's lines, or nullopt
// when the traced test failed.
inline std::optional<std::vector<std::string>> trace_of(const std::string& test) {
  const TempFolder folder;
  const std::string log = (folder.path() / "trace").string();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  if (run_quietly({"strace", "-qq", "-e", "trace=openat,fsync,fdatasync,rename,renameat,renameat2", "-o", log, self,
                   "--gtest_also_run_disabled_tests", "--gtest_filter=" + test}) != 0) {
    return std::nullopt;
  }
  std::vector<std::string> lines;
  std::istringstream text(read_text(log));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

}  // namespace sync_trace_detail

// The traced test's syncs and renames that concern `file_name` in the folder
// it was renamed into, in order: "sync temporary" (an fsync of one of its
// temporaries), "rename" (onto it), "sync file" and "sync folder". Nullopt
// when strace can't trace here; a failed traced test is a step of its own.
inline std::optional<std::vector<std::string>> sync_steps_of(const std::string& test, const std::string& file_name) {
  using namespace sync_trace_detail;
  if (!can_trace()) return std::nullopt;
  const auto lines = trace_of(test);
  if (!lines) return std::vector<std::string>{"the traced test failed"};
  std::optional<std::filesystem::path> folder;
  for (const std::string& line : *lines) {
    const auto texts = quoted(line);
    if (line.starts_with("rename") && texts.size() == 2 && std::filesystem::path(texts[1]).filename() == file_name) {
      folder = std::filesystem::path(texts[1]).parent_path();
      break;
    }
  }
  if (!folder) return std::vector<std::string>{};
  auto role = [&](const std::filesystem::path& path) -> std::string {
    if (path == *folder) return "folder";
    if (path.parent_path() != *folder) return "";
    const std::string name = path.filename().string();
    if (name == file_name) return "file";
    return name.starts_with(file_name + ".") ? "temporary" : "";
  };
  std::map<long, std::string> roles_by_fd;
  std::vector<std::string> steps;
  for (const std::string& line : *lines) {
    const auto texts = quoted(line);
    const auto result = result_of(line);
    if (line.starts_with("openat(") && texts.size() == 1 && result && *result >= 0) {
      roles_by_fd[*result] = role(texts[0]);
    } else if (line.starts_with("fsync(") || line.starts_with("fdatasync(")) {
      const long fd = std::strtol(line.c_str() + line.find('(') + 1, nullptr, 10);
      const std::string synced = roles_by_fd.contains(fd) ? roles_by_fd[fd] : "";
      if (!synced.empty()) steps.push_back("sync " + synced);
    } else if (line.starts_with("rename") && texts.size() == 2 && role(texts[1]) == "file") {
      steps.emplace_back("rename");
    }
  }
  return steps;
}

}  // namespace tarrow
