#include "app/platform/posix_process_spawner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/shell/files.hpp"
#include "support/eventually.hpp"
#include "support/temp_folder.hpp"

namespace tarrow {
namespace {

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

Pipe make_pipe(int flags) {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, flags) != 0) std::abort();
  return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

std::string read_to_end(const UniqueFd& fd) {
  std::string text;
  char buffer[256];
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(count));
  }
}

SpawnRequest shell(std::string script, std::vector<std::string> arguments = {}) {
  arguments.insert(arguments.begin(), {"-c", std::move(script), "sh"});
  return SpawnRequest{"/bin/sh", std::move(arguments), std::nullopt, {}};
}

TEST(PosixProcessSpawner, spawned_program_gets_its_arguments_and_working_folder) {
  TempFolder folder;
  const auto working_folder = std::filesystem::canonical(folder.path());
  Pipe output = make_pipe(O_CLOEXEC);
  SpawnRequest request = shell(R"(pwd; for a in "$@"; do printf '[%s]\n' "$a"; done)", {"one", "two words", ""});
  request.working_folder = working_folder;
  request.passed = {{output.write_end.get(), STDOUT_FILENO}};

  PosixProcessSpawner spawner;
  auto child = spawner.spawn(request);
  ASSERT_TRUE(child);
  output.write_end.reset();
  EXPECT_EQ(read_to_end(output.read_end), working_folder.string() + "\n[one]\n[two words]\n[]\n");
  EXPECT_EQ((*child)->wait(), 0);
}

TEST(PosixProcessSpawner, only_passed_descriptors_reach_the_child) {
  struct Case {
    std::string name;
    int pipe_flags;
    bool passed;
    // The number the child writes to; -1 for the number the parent has.
    int in_child;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"passed under another number", O_CLOEXEC, true, 7, "through\n"},
      {"passed under its own number though close-on-exec", O_CLOEXEC, true, -1, "through\n"},
      {"not passed though inheritable", 0, false, -1, ""},
  };
  PosixProcessSpawner spawner;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe = make_pipe(c.pipe_flags);
    const int in_child = c.in_child >= 0 ? c.in_child : pipe.write_end.get();
    SpawnRequest request = shell(R"({ echo through >&"$1"; } 2>/dev/null; exit 0)", {std::to_string(in_child)});
    if (c.passed) request.passed = {{pipe.write_end.get(), in_child}};

    auto child = spawner.spawn(request);
    ASSERT_TRUE(child);
    pipe.write_end.reset();
    EXPECT_EQ(read_to_end(pipe.read_end), c.expected);
    EXPECT_EQ((*child)->wait(), 0);
  }
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) found.push_back(line);
  return found;
}

TEST(PosixProcessSpawner, child_has_null_standard_streams_and_no_other_descriptor_of_the_launcher) {
  struct Case {
    std::string name;
    std::vector<int> passed_as;
    std::vector<std::string> expected;
  };
  // The child's listing shows one descriptor more than it has: the listing's own.
  const std::vector<Case> cases = {
      {"the two ticket pipe numbers", {3, 4}, {"0", "1", "2", "3", "4", "5"}},
      {"a number above a gap", {7}, {"0", "1", "2", "3", "7"}},
  };
  // Descriptors of the launcher that must not reach the child, some of them
  // inheritable, at numbers the child's passed ones don't take.
  std::vector<Pipe> held;
  for (int i = 0; i < 4; ++i) held.push_back(make_pipe(i % 2 == 0 ? 0 : O_CLOEXEC));
  const UniqueFd inheritable_file(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(inheritable_file.is_open());

  PosixProcessSpawner spawner;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe output = make_pipe(O_CLOEXEC);
    std::vector<Pipe> extra;
    SpawnRequest request =
        shell(R"(in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1); error=$(readlink /proc/$$/fd/2)
printf '%s\n' "$in" "$out" "$error" >&"$1"; ls /proc/self/fd >&"$1")",
              {std::to_string(c.passed_as.front())});
    request.passed.push_back({output.write_end.get(), c.passed_as.front()});
    for (std::size_t i = 1; i < c.passed_as.size(); ++i) {
      extra.push_back(make_pipe(O_CLOEXEC));
      request.passed.push_back({extra.back().write_end.get(), c.passed_as[i]});
    }

    auto child = spawner.spawn(request);
    ASSERT_TRUE(child);
    output.write_end.reset();
    extra.clear();
    std::vector<std::string> expected = {"/dev/null", "/dev/null", "/dev/null"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    std::vector<std::string> seen = lines(read_to_end(output.read_end));
    std::sort(seen.begin() + std::min<std::ptrdiff_t>(3, std::ssize(seen)), seen.end(),
              [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
    EXPECT_EQ(seen, expected);
    EXPECT_EQ((*child)->wait(), 0);
  }
}

TEST(PosixProcessSpawner, passed_descriptors_may_take_each_others_numbers) {
  Pipe first = make_pipe(O_CLOEXEC);
  Pipe second = make_pipe(O_CLOEXEC);
  const int first_number = first.write_end.get();
  const int second_number = second.write_end.get();
  SpawnRequest request = shell(R"(echo to-first >&"$1"; echo to-second >&"$2")",
                               {std::to_string(second_number), std::to_string(first_number)});
  request.passed = {{first_number, second_number}, {second_number, first_number}};

  PosixProcessSpawner spawner;
  auto child = spawner.spawn(request);
  ASSERT_TRUE(child);
  first.write_end.reset();
  second.write_end.reset();
  EXPECT_EQ((*child)->wait(), 0);
  EXPECT_EQ(read_to_end(first.read_end), "to-first\n");
  EXPECT_EQ(read_to_end(second.read_end), "to-second\n");
}

TEST(PosixProcessSpawner, detached_child_leads_its_own_session_with_null_streams_and_is_not_waited_for) {
  TempFolder folder;
  const auto report = folder.path() / "report";
  const auto release = folder.path() / "release";
  // The child waits until the test lets it go: dropping its handle must not wait.
  SpawnRequest request = shell(
      R"sh(leader=no; [ "$(awk '{print $6}' /proc/$$/stat)" = "$$" ] && leader=yes
         printf '%s %s %s %s\n' "$leader" "$(readlink /proc/$$/fd/0)" "$(readlink /proc/$$/fd/1)" \
           "$(readlink /proc/$$/fd/2)" > "$1.part"; mv "$1.part" "$1"
         while [ ! -e "$2" ]; do sleep 0.01; done)sh",
      {report.string(), release.string()});
  request.detachment = SpawnDetachment::detached;

  PosixProcessSpawner spawner;
  auto child = spawner.spawn(request);
  ASSERT_TRUE(child);
  const pid_t pid = static_cast<pid_t>((*child)->id());
  child->reset();

  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(report); }, std::chrono::seconds(20)));
  EXPECT_EQ(read_text(report), "yes /dev/null /dev/null /dev/null\n");
  std::ofstream(release) << "go\n";
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(PosixProcessSpawner, waiting_gives_the_exit_code_or_the_failure) {
  struct Case {
    std::string name;
    SpawnRequest request;
    std::expected<int, ProcessFailure> started;
    std::expected<int, ProcessFailure> ended;
  };
  const std::vector<Case> cases = {
      {"an exit code", shell("exit 3"), 0, 3},
      {"a child ended by its own signal", shell("kill -TERM $$"), 0, std::unexpected(ProcessFailure::no_exit_code)},
      {"a missing program", SpawnRequest{"/nonexistent/program", {}, std::nullopt, {}},
       std::unexpected(ProcessFailure::not_started), 0},
  };
  PosixProcessSpawner spawner;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = spawner.spawn(c.request);
    ASSERT_EQ(child.has_value(), c.started.has_value());
    if (!child) {
      EXPECT_EQ(child.error(), c.started.error());
      continue;
    }
    EXPECT_EQ((*child)->wait(), c.ended);
    EXPECT_EQ((*child)->wait(), c.ended) << "a second wait gives the same end";
  }
}

TEST(PosixProcessSpawner, thread_runs_with_its_name_and_stack_size) {
  struct Case {
    std::string name;
    ThreadOptions options;
    std::string expected_name;
  };
  const std::vector<Case> cases = {
      {"a short name", {"tarrow-work", 512 * 1024}, "tarrow-work"},
      {"a name longer than the system keeps", {"tarrow-context-builder", 8 * 1024 * 1024}, "tarrow-context-"},
  };
  PosixProcessSpawner spawner;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name;
    std::size_t stack_bytes = 0;
    auto thread = spawner.start_thread(c.options, [&] {
      char buffer[64] = {};
      ::pthread_getname_np(::pthread_self(), buffer, sizeof buffer);
      name = buffer;
      pthread_attr_t attributes;
      ::pthread_getattr_np(::pthread_self(), &attributes);
      ::pthread_attr_getstacksize(&attributes, &stack_bytes);
      ::pthread_attr_destroy(&attributes);
    });
    ASSERT_TRUE(thread);
    (*thread)->join();
    EXPECT_EQ(name, c.expected_name);
    EXPECT_GE(stack_bytes, c.options.stack_bytes);
  }
}

}  // namespace
}  // namespace tarrow
