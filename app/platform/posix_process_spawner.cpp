#include "app/platform/posix_process_spawner.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/shell/files.hpp"

extern char** environ;

namespace tarrow {
namespace {

// Linux keeps 15 bytes of a thread's name and refuses longer ones.
constexpr std::size_t kThreadNameBytes = 15;

// A POSIX object with an init and a destroy call (spawn file actions, spawn
// and thread attributes), destroyed only when its init succeeded.
template <class Object, int (*Init)(Object*), int (*Destroy)(Object*)>
class InitializedObject {
 public:
  InitializedObject() { ok_ = Init(&object_) == 0; }
  ~InitializedObject() {
    if (ok_) Destroy(&object_);
  }
  InitializedObject(const InitializedObject&) = delete;
  InitializedObject& operator=(const InitializedObject&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }
  Object* get() { return &object_; }

 private:
  Object object_{};
  bool ok_ = false;
};

using FileActions =
    InitializedObject<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init, ::posix_spawn_file_actions_destroy>;
using SpawnAttributes = InitializedObject<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;
using ThreadAttributes = InitializedObject<pthread_attr_t, ::pthread_attr_init, ::pthread_attr_destroy>;

// The child starts with no signal blocked and every signal at its default,
// whatever the launcher's threads have set (an ignored SIGPIPE would
// otherwise pass through exec).
// A detached child also leads a session of its own, so the launcher's end
// (or a signal to its session) does not reach it.
bool set_attributes(SpawnAttributes& attributes, SpawnDetachment detachment) {
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (detachment == SpawnDetachment::detached) flags |= POSIX_SPAWN_SETSID;
  return ::posix_spawnattr_setsigmask(attributes.get(), &none) == 0 &&
         ::posix_spawnattr_setsigdefault(attributes.get(), &all) == 0 &&
         ::posix_spawnattr_setflags(attributes.get(), flags) == 0;
}

bool passed_as(const std::vector<PassedDescriptor>& passed, int in_child) {
  return std::ranges::any_of(passed,
                             [&](const PassedDescriptor& descriptor) { return descriptor.in_child == in_child; });
}

// Whatever the launcher has open, close-on-exec or not, stays out of the
// child: the standard streams it is not given read and write the null
// device, the numbers between them and the highest passed one are closed
// (a close of a number that isn't open is no error here), and so is every
// number from `first_free` on, the staged copies among them.
bool close_unpassed(FileActions& actions, const std::vector<PassedDescriptor>& passed, int first_free) {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (passed_as(passed, fd)) continue;
    if (::posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null", O_RDWR, 0) != 0) return false;
  }
  for (int fd = STDERR_FILENO + 1; fd < first_free; ++fd) {
    if (passed_as(passed, fd)) continue;
    if (::posix_spawn_file_actions_addclose(actions.get(), fd) != 0) return false;
  }
  return ::posix_spawn_file_actions_addclosefrom_np(actions.get(), first_free) == 0;
}

// Each passed descriptor is first copied above every number the child is to
// get: the file actions run in order, so without the copies a descriptor
// given the number another one has in the launcher would overwrite it before
// its own dup2 ran. The copies are close-on-exec and vanish at exec.
std::expected<std::vector<UniqueFd>, ProcessFailure> stage_passed(FileActions& actions,
                                                                  const std::vector<PassedDescriptor>& passed,
                                                                  int first_free) {
  std::vector<UniqueFd> staged;
  for (const PassedDescriptor& descriptor : passed) {
    UniqueFd copy(::fcntl(descriptor.in_parent, F_DUPFD_CLOEXEC, first_free));
    if (!copy.is_open()) return std::unexpected(ProcessFailure::not_started);
    if (::posix_spawn_file_actions_adddup2(actions.get(), copy.get(), descriptor.in_child) != 0) {
      return std::unexpected(ProcessFailure::not_started);
    }
    staged.push_back(std::move(copy));
  }
  if (!close_unpassed(actions, passed, first_free)) return std::unexpected(ProcessFailure::not_started);
  return staged;
}

std::vector<char*> argument_vector(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> vector;
  vector.reserve(arguments.size() + 2);
  vector.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) vector.push_back(const_cast<char*>(argument.c_str()));
  vector.push_back(nullptr);
  return vector;
}

class PosixChild final : public ChildProcess {
 public:
  PosixChild(pid_t pid, SpawnDetachment detachment) : pid_(pid), detachment_(detachment) {}
  ~PosixChild() override {
    if (!reaped_ && detachment_ == SpawnDetachment::attached) [[maybe_unused]]
      auto ignored = wait();
  }
  PosixChild(const PosixChild&) = delete;
  PosixChild& operator=(const PosixChild&) = delete;

  [[nodiscard]] std::int64_t id() const override { return pid_; }

  [[nodiscard]] std::expected<int, ProcessFailure> wait() override {
    if (reaped_) return exit_code_;
    int status = 0;
    pid_t ended = -1;
    do {
      ended = ::waitpid(pid_, &status, 0);
    } while (ended < 0 && errno == EINTR);
    if (ended != pid_) return std::unexpected(ProcessFailure::no_exit_code);
    reaped_ = true;
    if (WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
    return exit_code_;
  }

 private:
  pid_t pid_;
  SpawnDetachment detachment_;
  bool reaped_ = false;
  std::expected<int, ProcessFailure> exit_code_ = std::unexpected(ProcessFailure::no_exit_code);
};

struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

void* run_thread(void* argument) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
  ::pthread_setname_np(::pthread_self(), start->name.c_str());
  start->body();
  return nullptr;
}

class PosixThread final : public RunningThread {
 public:
  explicit PosixThread(pthread_t thread) : thread_(thread) {}
  ~PosixThread() override { join(); }
  PosixThread(const PosixThread&) = delete;
  PosixThread& operator=(const PosixThread&) = delete;

  void join() override {
    if (std::exchange(joined_, true)) return;
    ::pthread_join(thread_, nullptr);
  }
  void detach() override {
    if (std::exchange(joined_, true)) return;
    ::pthread_detach(thread_);
  }

 private:
  pthread_t thread_;
  bool joined_ = false;
};

}  // namespace

std::expected<TicketPipe, ProcessFailure> PosixProcessSpawner::create_ticket_pipe() {
  // Close-on-exec from the start: a client being started on another thread
  // at this moment must not inherit these ends.
  int to_client[2] = {-1, -1};
  int from_client[2] = {-1, -1};
  if (::pipe2(to_client, O_CLOEXEC) != 0) return std::unexpected(ProcessFailure::not_started);
  TicketPipe pipe{.launcher_write = UniqueFd(to_client[1]),
                  .client_read = UniqueFd(to_client[0]),
                  .client_write = UniqueFd(),
                  .launcher_read = UniqueFd()};
  if (::pipe2(from_client, O_CLOEXEC) != 0) return std::unexpected(ProcessFailure::not_started);
  pipe.client_write.reset(from_client[1]);
  pipe.launcher_read.reset(from_client[0]);
  return pipe;
}

std::expected<std::unique_ptr<ChildProcess>, ProcessFailure> PosixProcessSpawner::spawn(const SpawnRequest& request) {
  FileActions actions;
  SpawnAttributes attributes;
  if (!actions.ok() || !attributes.ok() || !set_attributes(attributes, request.detachment)) {
    return std::unexpected(ProcessFailure::not_started);
  }
  int first_free = STDERR_FILENO + 1;
  for (const PassedDescriptor& descriptor : request.passed) first_free = std::max(first_free, descriptor.in_child + 1);
  auto staged = stage_passed(actions, request.passed, first_free);
  if (!staged) return std::unexpected(staged.error());
  if (request.working_folder &&
      ::posix_spawn_file_actions_addchdir_np(actions.get(), request.working_folder->c_str()) != 0) {
    return std::unexpected(ProcessFailure::not_started);
  }
  const std::string program = request.program.string();
  std::vector<char*> arguments = argument_vector(program, request.arguments);
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), arguments.data(), environ) != 0) {
    return std::unexpected(ProcessFailure::not_started);
  }
  return std::make_unique<PosixChild>(pid, request.detachment);
}

std::expected<std::unique_ptr<RunningThread>, ProcessFailure> PosixProcessSpawner::start_thread(
    const ThreadOptions& options, std::function<void()> body) {
  return start_posix_thread(options, std::move(body));
}

std::expected<std::unique_ptr<RunningThread>, ProcessFailure> start_posix_thread(const ThreadOptions& options,
                                                                                 std::function<void()> body) {
  ThreadAttributes attributes;
  if (!attributes.ok()) return std::unexpected(ProcessFailure::thread_not_started);
  if (options.stack_bytes != 0 && ::pthread_attr_setstacksize(attributes.get(), options.stack_bytes) != 0) {
    return std::unexpected(ProcessFailure::thread_not_started);
  }
  auto start = std::make_unique<ThreadStart>(ThreadStart{options.name.substr(0, kThreadNameBytes), std::move(body)});
  pthread_t thread{};
  if (::pthread_create(&thread, attributes.get(), &run_thread, start.get()) != 0) {
    return std::unexpected(ProcessFailure::thread_not_started);
  }
  // The thread owns its start from here.
  [[maybe_unused]] ThreadStart* handed_over = start.release();
  return std::make_unique<PosixThread>(thread);
}

}  // namespace tarrow
