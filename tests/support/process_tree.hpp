#pragma once

// Finds the processes a test's child started, by walking
// /proc/PID/task/*/children, so that a test can end one of them by its own id:
//
//   const auto web = descendants_running(launcher.pid(), "WebKitWebProcess");

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarrow {

// The children of `parent`, from every one of its threads.
inline std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> children;
  std::error_code error;
  const std::filesystem::path tasks = std::filesystem::path("/proc") / std::to_string(parent) / "task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream list(task.path() / "children");
    for (pid_t child = 0; list >> child;) children.push_back(child);
  }
  return children;
}

// The descendants of `root` whose executable's file name is `name`; a
// process that has ended (a zombie has no executable) is not among them.
inline std::vector<pid_t> descendants_running(pid_t root, std::string_view name) {
  std::vector<pid_t> found;
  std::vector<pid_t> to_visit = children_of(root);
  while (!to_visit.empty()) {
    const pid_t pid = to_visit.back();
    to_visit.pop_back();
    std::error_code error;
    const auto executable =
        std::filesystem::read_symlink(std::filesystem::path("/proc") / std::to_string(pid) / "exe", error);
    if (!error && executable.filename() == name) found.push_back(pid);
    for (pid_t child : children_of(pid)) to_visit.push_back(child);
  }
  return found;
}

}  // namespace tarrow
