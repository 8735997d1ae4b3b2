#include "spawned_program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <utility>

extern char** environ;

namespace tarrow::bench {
namespace {

std::vector<std::string> child_environment(const Environment& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string name(text.substr(0, text.find('=')));
    if (name.starts_with("TARROW_LAUNCHER_") || extra.contains(name)) continue;
    entries.emplace_back(text);
  }
  for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> null_terminated(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

struct FileActions {
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t actions;
};

}  // namespace

std::expected<SpawnedProgram, std::string> SpawnedProgram::start(const std::vector<std::string>& argv,
                                                                 const Environment& environment,
                                                                 const std::filesystem::path& stderr_file) {
  std::vector<std::string> argv_texts = argv;
  std::vector<std::string> env_texts = child_environment(environment);
  std::vector<char*> argv_pointers = null_terminated(argv_texts);
  std::vector<char*> env_pointers = null_terminated(env_texts);
  FileActions files;
  posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files.actions, STDERR_FILENO, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = -1;
  const int failed =
      ::posix_spawn(&pid, argv_pointers[0], &files.actions, nullptr, argv_pointers.data(), env_pointers.data());
  if (failed != 0) return std::unexpected("couldn't start " + argv.front() + ": " + std::strerror(failed));
  return SpawnedProgram(pid);
}

SpawnedProgram::SpawnedProgram(SpawnedProgram&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}

SpawnedProgram::~SpawnedProgram() { stop(); }

bool SpawnedProgram::reap() {
  if (status_ || pid_ <= 0) return true;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  return status_.has_value();
}

bool SpawnedProgram::running() { return !reap(); }

std::optional<std::string> SpawnedProgram::ending() {
  if (!reap() || !status_) return std::nullopt;
  if (WIFSIGNALED(*status_)) return "signal " + std::to_string(WTERMSIG(*status_));
  return "exit code " + std::to_string(WEXITSTATUS(*status_));
}

void SpawnedProgram::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0 || reap()) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (!reap() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (reap()) return;
  ::kill(pid_, SIGKILL);
  while (!reap()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace tarrow::bench
