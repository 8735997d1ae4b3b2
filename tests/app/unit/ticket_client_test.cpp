#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "api_server.hpp"
#include "app/platform/posix_process_spawner.hpp"
#include "core/play/play_state.hpp"
#include "core/play/ticket_session.hpp"
#include "core/shell/runtime.hpp"
#include "core/signin/access_token.hpp"
#include "support/recording_app.hpp"
#include "support/temp_folder.hpp"

namespace tarrow {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kToken = "access-token-1";

class FixedToken final : public AccessTokenSource {
 public:
  asio::awaitable<AccessTokenResult> access_token() override { co_return std::string(kToken); }
};

// Real client processes on the pipes the platform makes, at the descriptor
// numbers "--ticket-pipe" would name (3 to read, 4 to write).
class TicketClientTest : public ::testing::Test {
 protected:
  TicketClientTest() {
    if (!api.start()) ADD_FAILURE() << "the launcher API didn't start";
    Settings settings;
    settings.data_folder = temp.path();
    settings.log_path = temp.path() / "launcher.log";
    app.register_launcher(std::move(settings));
    HttpClientConfig config = api_client_builder();
    config.connect_timeout = 5s;
    config.read_timeout = 10s;
    play = std::make_shared<PlayState>(app,
                                       PlayStateParts{.ticket = {api.url("/ticket"), HttpClient::build(config).value()},
                                                      .access_tokens = std::make_shared<FixedToken>(),
                                                      .spawner = spawner,
                                                      .timings = {}});
  }

  // Starts `/bin/sh -c script` in the temporary folder and runs its session.
  void run_client(const std::string& script) {
    auto pipe = spawner->create_ticket_pipe();
    ASSERT_TRUE(pipe);
    SpawnRequest request{.program = "/bin/sh",
                         .arguments = {"-c", script},
                         .working_folder = temp.path(),
                         .passed = {{pipe->client_read.get(), 3}, {pipe->client_write.get(), 4}}};
    auto child = spawner->spawn(request);
    ASSERT_TRUE(child);
    pipe->client_read.reset();
    pipe->client_write.reset();
    {
      auto games = play->lock_play_state();
      ++games->running;
      ++games->games["tarrow-merrow"];
    }
    auto [sender, receiver] = make_handover_channel();
    sender.send(ClientHandover{std::move(*child), std::move(pipe->launcher_read), std::move(pipe->launcher_write)});
    run_ticket_session(std::move(receiver), "tarrow-merrow", play);
  }

  [[nodiscard]] std::optional<std::string> answer_file() const {
    std::ifstream file(temp.path() / "answer");
    if (!file) return std::nullopt;
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  TempFolder temp;
  Runtime runtime{2, 1};
  RecordingApp app{runtime};
  dev::LauncherApiServer api{[](std::string_view token) -> std::optional<std::string> {
    if (token == kToken) return "player@greywick.example";
    return std::nullopt;
  }};
  std::shared_ptr<PosixProcessSpawner> spawner = std::make_shared<PosixProcessSpawner>();
  std::shared_ptr<PlayState> play;
};

TEST_F(TicketClientTest, a_client_process_asks_over_its_pipe_and_reads_its_ticket) {
  run_client("printf 'ticket\\n' >&4; cat <&3 > answer");
  const auto issued = api.issued_tickets("tarrow-merrow");
  ASSERT_EQ(issued.size(), 1u);
  EXPECT_EQ(answer_file(), R"({"ticket":")" + issued[0] + "\"}\n");
  EXPECT_EQ(app.log_messages_starting("play: "),
            (std::vector<std::string>{"play: the client asked and got its ticket", "play: the client ended"}));
  EXPECT_EQ(play->lock_play_state()->running, 0u);
}

TEST_F(TicketClientTest, how_a_client_process_ends_is_logged) {
  struct Case {
    const char* name;
    std::string script;
    std::string outcome;
    std::string end;
    std::optional<PlayProblem> problem;
  };
  const std::string got = "play: the client asked and got its ticket";
  const std::string not_asked = "play: the client closed its pipe without asking for a ticket";
  const std::vector<Case> cases = {
      {"killed by a signal after its ticket", "printf 'ticket\\n' >&4; cat <&3 > answer; kill -KILL $$", got,
       "play: the client stopped with an error", std::nullopt},
      {"exit code 2 at once", "exit 2", not_asked, "play: the client refused how it was started",
       PlayProblem::ClosedAtStart},
      {"closes its pipe and ends", "exec 3<&- 4>&-; exit 0", not_asked, "play: the client ended without a ticket",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    play->lock_play_state()->problem.reset();
    const std::size_t before = app.log_messages_starting("play: ").size();
    run_client(c.script);
    const auto lines = app.log_messages_starting("play: ");
    ASSERT_EQ(lines.size(), before + 2);
    EXPECT_EQ(lines[before], c.outcome);
    EXPECT_EQ(lines[before + 1], c.end);
    EXPECT_EQ(play->lock_play_state()->problem, c.problem);
  }
}

}  // namespace
}  // namespace tarrow
