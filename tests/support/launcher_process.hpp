#pragma once

// Runs the real launcher executable for end-to-end tests.
//
//   LauncherFolders folders;                      // temporary data, log and XDG folders
//   auto env = folders.environment();             // TARROW_LAUNCHER_DATA/LOG, XDG_* set
//   env["TARROW_LAUNCHER_DEBUG_PORT"] = std::to_string(free_loopback_port());
//   LauncherProcess launcher(kLauncherPath, env);  // started at once
//   ASSERT_TRUE(wait_for_log_line(folders.log(), "started, version"));
//   launcher.stop();                               // SIGTERM, then SIGKILL
//   launcher.kill_now();                           // SIGKILL at once, as a crash
//
// The child gets the test's own environment without any TARROW_LAUNCHER_
// variable, plus the given ones. Its standard error goes to a file that
// `standard_error()` reads. Every wait polls with a deadline.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"
#include "support/temp_folder.hpp"

extern char** environ;

namespace tarrow {

using ProcessEnvironment = std::map<std::string, std::string>;

inline std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::istringstream text(read_text(file));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// True once the file holds a line containing `text`.
inline bool wait_for_log_line(const std::filesystem::path& log, std::string_view text,
                              std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
  return eventually([&] { return read_text(log).find(text) != std::string::npos; }, deadline);
}

// A port on 127.0.0.1 that was free a moment ago.
inline int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// One run's folders: data, log, and the XDG folders the launcher and WebKit use.
class LauncherFolders {
 public:
  LauncherFolders() {
    for (const char* name : {"data", "xdg-data", "xdg-config", "xdg-cache", "runtime"}) {
      std::filesystem::create_directories(root_.path() / name);
    }
    std::filesystem::permissions(root_.path() / "runtime", std::filesystem::perms::owner_all);
  }
  [[nodiscard]] std::filesystem::path root() const { return root_.path(); }
  [[nodiscard]] std::filesystem::path data() const { return root_.path() / "data"; }
  [[nodiscard]] std::filesystem::path log() const { return root_.path() / "launcher.log"; }
  [[nodiscard]] std::filesystem::path xdg_data() const { return root_.path() / "xdg-data"; }
  [[nodiscard]] std::filesystem::path xdg_config() const { return root_.path() / "xdg-config"; }
  [[nodiscard]] std::filesystem::path runtime() const { return root_.path() / "runtime"; }

  [[nodiscard]] ProcessEnvironment environment() const {
    return {
        {"TARROW_LAUNCHER_DATA", data().string()},
        {"TARROW_LAUNCHER_LOG", log().string()},
        {"XDG_DATA_HOME", xdg_data().string()},
        {"XDG_CONFIG_HOME", xdg_config().string()},
        {"XDG_CACHE_HOME", (root_.path() / "xdg-cache").string()},
        {"XDG_RUNTIME_DIR", runtime().string()},
    };
  }

 private:
  TempFolder root_;
};

class LauncherProcess {
 public:
  LauncherProcess(const std::filesystem::path& executable, const ProcessEnvironment& environment,
                  const std::vector<std::string>& arguments = {}) {
    stderr_path_ = stderr_folder_.path() / "stderr";
    std::vector<std::string> env_text;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      const std::string name(text.substr(0, text.find('=')));
      if (name.starts_with("TARROW_LAUNCHER_") || environment.contains(name)) continue;
      env_text.emplace_back(text);
    }
    for (const auto& [name, value] : environment) env_text.push_back(name + "=" + value);
    std::vector<std::string> argv_text{executable.string()};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());

    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~LauncherProcess() { stop(); }
  LauncherProcess(const LauncherProcess&) = delete;
  LauncherProcess& operator=(const LauncherProcess&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }
  [[nodiscard]] pid_t pid() const { return pid_; }

  // The exit code once the process has ended by itself within `deadline`;
  // nullopt while it runs (or when a signal ended it: see `signalled`).
  std::optional<int> wait_for_exit(std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    eventually([&] { return reap(); }, deadline);
    if (status_ && WIFEXITED(*status_)) return WEXITSTATUS(*status_);
    return std::nullopt;
  }
  [[nodiscard]] bool running() { return !reap(); }

  // Asks the launcher to end, then kills it if it has not ended in 10 s.
  void stop() {
    if (pid_ <= 0 || reap()) return;
    ::kill(pid_, SIGTERM);
    if (!eventually([&] { return reap(); }, std::chrono::seconds(10))) {
      ::kill(pid_, SIGKILL);
      eventually([&] { return reap(); }, std::chrono::seconds(10));
    }
  }

  // Ends the launcher at once with SIGKILL, as a crash would: nothing of its
  // own runs on the way out. Reaps it.
  void kill_now() {
    if (pid_ <= 0 || reap()) return;
    ::kill(pid_, SIGKILL);
    eventually([&] { return reap(); }, std::chrono::seconds(10));
  }

  [[nodiscard]] std::string standard_error() const { return read_text(stderr_path_); }

 private:
  bool reap() {
    if (status_) return true;
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_.has_value();
  }

  TempFolder stderr_folder_;
  std::filesystem::path stderr_path_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace tarrow
