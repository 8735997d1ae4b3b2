#include "core/play/play_task.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/play/play_target.hpp"
#include "support/play_fixture.hpp"

namespace tarrow {
namespace {

using play_testing::kServer;
using play_testing::open_server;
using play_testing::PlayFixture;

// A spawner that starts real threads and makes real pipes but never a
// process, so a start always fails; it can fail earlier on request, and it
// keeps what each spawn was asked.
class FailingSpawner final : public ProcessSpawner {
 public:
  enum class FailAt { thread, pipe, spawn };
  explicit FailingSpawner(FailAt fail_at) : fail_at_(fail_at) {}

  std::expected<TicketPipe, ProcessFailure> create_ticket_pipe() override {
    if (fail_at_ == FailAt::pipe) return std::unexpected(ProcessFailure::not_started);
    int first[2];
    int second[2];
    if (::pipe2(first, O_CLOEXEC) != 0 || ::pipe2(second, O_CLOEXEC) != 0) std::abort();
    return TicketPipe{UniqueFd(first[1]), UniqueFd(first[0]), UniqueFd(second[1]), UniqueFd(second[0])};
  }
  std::expected<std::unique_ptr<ChildProcess>, ProcessFailure> spawn(const SpawnRequest& request) override {
    const std::lock_guard lock(mutex_);
    requests_.push_back(request);
    return std::unexpected(ProcessFailure::not_started);
  }
  std::expected<std::unique_ptr<RunningThread>, ProcessFailure> start_thread(const ThreadOptions& options,
                                                                             std::function<void()> body) override {
    {
      const std::lock_guard lock(mutex_);
      threads_.push_back(options);
    }
    if (fail_at_ == FailAt::thread) return std::unexpected(ProcessFailure::thread_not_started);
    return std::make_unique<Thread>(std::move(body));
  }

  std::vector<SpawnRequest> requests() {
    const std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<ThreadOptions> threads() {
    const std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  class Thread final : public RunningThread {
   public:
    explicit Thread(std::function<void()> body) : thread_(std::move(body)) {}
    ~Thread() override { join(); }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    void join() override {
      if (thread_.joinable()) thread_.join();
    }
    void detach() override { thread_.detach(); }

   private:
    std::thread thread_;
  };

  FailAt fail_at_;
  std::mutex mutex_;
  std::vector<SpawnRequest> requests_;
  std::vector<ThreadOptions> threads_;
};

std::set<std::string> open_descriptors() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    names.insert(entry.path().filename().string() + " " + std::filesystem::read_symlink(entry.path()).string());
  }
  return names;
}

constexpr std::string_view kStartFailedView =
    R"({"revision":1,"view":{"running":0,"runningText":null,"problem":"The game couldn't be started."}})";

// The command's checks, each row on a fresh launcher; an accepted row gets as
// far as asking the spawner for the client.
TEST(PlayCommand, starts_the_task_only_for_an_open_server_with_a_usable_digest_and_folder) {
  struct Case {
    std::string name;
    std::string asked;
    std::function<void(std::map<std::string, ListState>&)> lists;
    // The digest the client would be given; empty when the command refuses.
    std::string given_digest;
  };
  auto listed = [](std::function<void(ServerList&)> change) {
    return [change](std::map<std::string, ListState>& lists) {
      ServerList list = open_server();
      change(list);
      lists[list.server] = Listed{list};
    };
  };
  const std::vector<Case> cases = {
      {"open, lower case", "alpha", listed([](ServerList&) {}), std::string(64, 'c')},
      {"upper case is given in lower case", "alpha",
       listed([](ServerList& l) { l.cert_sha256 = "ABCDEF" + std::string(58, 'E'); }), "abcdef" + std::string(58, 'e')},
      {"not on the list", "beta", listed([](ServerList&) {}), ""},
      {"no lists at all", "alpha", [](std::map<std::string, ListState>&) {}, ""},
      {"an old-format list", "alpha", [](std::map<std::string, ListState>& l) { l["alpha"] = OldFormat{}; }, ""},
      {"an unusable list", "alpha", [](std::map<std::string, ListState>& l) { l["alpha"] = Unusable{}; }, ""},
      {"a refused list", "alpha", [](std::map<std::string, ListState>& l) { l["alpha"] = Refused{}; }, ""},
      {"closed", "alpha", listed([](ServerList& l) { l.open = false; }), ""},
      {"63 digits", "alpha", listed([](ServerList& l) { l.cert_sha256.pop_back(); }), ""},
      {"65 digits", "alpha", listed([](ServerList& l) { l.cert_sha256.push_back('c'); }), ""},
      {"a digit outside hexadecimal", "alpha", listed([](ServerList& l) { l.cert_sha256[10] = 'x'; }), ""},
      {"no running build", "alpha", listed([](ServerList& l) { l.running.reset(); }), ""},
      {"a name the folder rule refuses", "Alpha", listed([](ServerList& l) { l.server = "Alpha"; }), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto spawner = std::make_shared<FailingSpawner>(FailingSpawner::FailAt::spawn);
    PlayFixture fixture(spawner);
    std::map<std::string, ListState> lists;
    c.lists(lists);
    fixture.set_lists(std::move(lists));
    fixture.install_client(open_server(c.asked), "#!/bin/sh\n");

    play_command(fixture.app(), c.asked);

    if (c.given_digest.empty()) {
      EXPECT_EQ(fixture.play_log(), std::vector<std::string>{std::string(kPlayNotOpenLine)});
      EXPECT_TRUE(fixture.app().events().empty()) << "no task ran";
      continue;
    }
    ASSERT_TRUE(fixture.app().wait_for_events("play", 1));
    const auto requests = spawner->requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].arguments, (std::vector<std::string>{"--server", "play.example:7777", "--cert-sha256",
                                                               c.given_digest, "--ticket-pipe", "3,4"}));
    EXPECT_EQ(requests[0].program, fixture.client_folder() / "tarrow.exe");
    EXPECT_EQ(requests[0].working_folder, fixture.client_folder());
    ASSERT_EQ(requests[0].passed.size(), 2U);
    EXPECT_EQ(requests[0].passed[0].in_child, 3);
    EXPECT_EQ(requests[0].passed[1].in_child, 4);
    const auto threads = spawner->threads();
    ASSERT_EQ(threads.size(), 1U);
    EXPECT_EQ(threads[0].name, "game-client");
    EXPECT_EQ(threads[0].stack_bytes, std::size_t{2} * 1024 * 1024);
  }
}

TEST(PlayTask, a_missing_client_program_shows_not_installed) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path& folder)> make;
  };
  const std::vector<Case> cases = {
      {"no file", [](const std::filesystem::path&) {}},
      {"a folder of that name",
       [](const std::filesystem::path& f) { std::filesystem::create_directory(f / "tarrow.exe"); }},
      {"a link to nothing",
       [](const std::filesystem::path& f) { std::filesystem::create_symlink(f / "gone", f / "tarrow.exe"); }},
      {"a link to a folder",
       [](const std::filesystem::path& f) {
         std::filesystem::create_directory(f / "bin");
         std::filesystem::create_directory_symlink(f / "bin", f / "tarrow.exe");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto spawner = std::make_shared<FailingSpawner>(FailingSpawner::FailAt::spawn);
    PlayFixture fixture(spawner);
    fixture.set_listed(open_server());
    fixture.install_client(open_server(), std::nullopt);
    c.make(fixture.client_folder());

    fixture.play_server();

    EXPECT_EQ(fixture.play_log(), std::vector<std::string>{std::string(kPlayNoClientProgramLine)});
    EXPECT_EQ(
        fixture.app().payloads("play"),
        std::vector<std::string>{
            R"({"revision":1,"view":{"running":0,"runningText":null,"problem":"The game isn't installed for this server."}})"});
    EXPECT_TRUE(spawner->threads().empty());
  }
}

TEST(PlayTask, a_link_to_a_client_program_is_followed) {
  auto spawner = std::make_shared<FailingSpawner>(FailingSpawner::FailAt::spawn);
  PlayFixture fixture(spawner);
  fixture.set_listed(open_server());
  fixture.install_client(open_server(), std::nullopt);
  std::ofstream(fixture.client_folder() / "real.exe") << "#!/bin/sh\n";
  std::filesystem::create_symlink(fixture.client_folder() / "real.exe", fixture.client_folder() / "tarrow.exe");

  fixture.play_server();

  EXPECT_EQ(spawner->requests().size(), 1U) << "the start went on to the spawn";
}

TEST(PlayTask, a_failed_start_leaves_no_descriptor_open_and_no_running_game) {
  struct Case {
    std::string name;
    FailingSpawner::FailAt fail_at;
    std::size_t spawns;
  };
  const std::vector<Case> cases = {
      {"the ticket thread", FailingSpawner::FailAt::thread, 0},
      {"the pipes", FailingSpawner::FailAt::pipe, 0},
      {"the process", FailingSpawner::FailAt::spawn, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto spawner = std::make_shared<FailingSpawner>(c.fail_at);
    PlayFixture fixture(spawner);
    fixture.set_listed(open_server());
    fixture.install_client(open_server(), "#!/bin/sh\n");
    const auto before = open_descriptors();

    fixture.play_server();

    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(spawner->requests().size(), c.spawns);
    EXPECT_EQ(fixture.play_log(), std::vector<std::string>{std::string(kPlayStartFailedLine)});
    EXPECT_EQ(fixture.app().payloads("play"), std::vector<std::string>{std::string(kStartFailedView)});
    const auto games = fixture.play_state().lock_play_state();
    EXPECT_EQ(games->running, 0U);
    EXPECT_TRUE(games->games.empty());
  }
}

TEST(PlayTask, a_list_that_changed_the_build_while_it_came_down_starts_nothing) {
  struct Case {
    std::string name;
    std::function<void(PlayFixture&)> change;
  };
  auto relisted = [](std::function<void(ServerList&)> change) {
    return [change](PlayFixture& fixture) {
      ServerList list = open_server();
      change(list);
      fixture.set_listed(list);
    };
  };
  const std::vector<Case> cases = {
      {"another build number", relisted([](ServerList& l) { l.running->number = 8; })},
      {"another manifest", relisted([](ServerList& l) { l.running->manifest = "clients/eu/7/other.json"; })},
      {"another manifest digest", relisted([](ServerList& l) { l.running->manifest_sha256 = std::string(64, 'b'); })},
      {"no running build", relisted([](ServerList& l) { l.running.reset(); })},
      {"closed", relisted([](ServerList& l) { l.open = false; })},
      {"a bad digest", relisted([](ServerList& l) { l.cert_sha256 = "cc"; })},
      {"off the list", [](PlayFixture& f) { f.set_lists({}); }},
      {"an old-format list",
       [](PlayFixture& f) {
         f.set_lists({{"alpha", OldFormat{}}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto spawner = std::make_shared<FailingSpawner>(FailingSpawner::FailAt::spawn);
    PlayFixture fixture(spawner);
    fixture.set_listed(open_server());
    fixture.install_client(open_server(), "#!/bin/sh\n");
    auto context = server_install_context(fixture.launcher(), kServer, false);
    ASSERT_TRUE(context);
    c.change(fixture);

    run_task(fixture.app().runtime(), play(fixture.app(), std::move(*context)));

    EXPECT_EQ(fixture.play_log(), std::vector<std::string>{std::string(kPlayServerChangedLine)});
    EXPECT_TRUE(spawner->threads().empty());
    EXPECT_TRUE(fixture.app().payloads("play").empty());
  }
}

}  // namespace
}  // namespace tarrow
