#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <expected>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../signin/sign_in_fixture.hpp"
#include "api_server.hpp"
#include "core/play/client_end.hpp"
#include "core/play/play_state.hpp"
#include "core/play/ticket_exchange.hpp"
#include "core/play/ticket_pipe.hpp"
#include "core/play/ticket_session.hpp"
#include "core/signin/tokens.hpp"
#include "support/eventually.hpp"

namespace tarrow {
namespace {

using namespace std::chrono_literals;
using dev::TicketReply;

constexpr const char* kServer = "tarrow-merrow";
constexpr const char* kAccount = "player@greywick.example";

// What a stand-in client does over its two pipe ends before it exits.
struct ClientScript {
  std::string sends{};
  // Closes its write end after sending, so the launcher reads the end of the file.
  bool closes_after_sending = false;
  // Closes its read end at once instead of reading the answer.
  bool reads_answer = true;
  std::chrono::milliseconds runs_for{0};
  std::expected<int, ProcessFailure> exit_code = 0;
};

bool readable_before(const UniqueFd& fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{fd.get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready >= 0 || errno != EINTR) return ready > 0;
  }
}

// A client process stood in for by a thread on real pipes; waiting for it
// joins the thread and gives the script's exit code.
class ScriptedClient final : public ChildProcess {
 public:
  ScriptedClient(ClientScript script, UniqueFd read_end, UniqueFd write_end, std::shared_ptr<std::string> answer)
      : exit_code_(script.exit_code),
        worker_([script = std::move(script), read_end = std::move(read_end), write_end = std::move(write_end),
                 answer = std::move(answer)]() mutable {
          if (!script.sends.empty()) (void)write_all(write_end, script.sends);
          if (script.closes_after_sending) write_end.reset();
          if (!script.reads_answer) read_end.reset();
          // A launcher that never answers fails the test instead of hanging it.
          const auto give_up = std::chrono::steady_clock::now() + 5s;
          std::array<char, 256> buffer{};
          while (read_end.is_open() && readable_before(read_end, give_up)) {
            const auto count = read_some(read_end, buffer, "answer");
            if (!count || *count == 0) break;
            answer->append(buffer.data(), *count);
          }
          std::this_thread::sleep_for(script.runs_for);
        }) {}
  ~ScriptedClient() override {
    if (worker_.joinable()) worker_.join();
  }
  ScriptedClient(const ScriptedClient&) = delete;
  ScriptedClient& operator=(const ScriptedClient&) = delete;

  [[nodiscard]] std::int64_t id() const override { return 4242; }
  [[nodiscard]] std::expected<int, ProcessFailure> wait() override {
    if (worker_.joinable()) worker_.join();
    return exit_code_;
  }

 private:
  std::expected<int, ProcessFailure> exit_code_;
  std::thread worker_;
};

std::pair<UniqueFd, UniqueFd> make_pipe() {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) ADD_FAILURE() << "no pipe";
  return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

std::vector<std::string> session_lines(std::string_view outcome, std::string_view end) {
  return {std::string(outcome), std::string(end)};
}

// A signed-in session against the loopback sign-in domain, the loopback
// launcher API, and a play state whose ticket thread runs on the test thread.
class TicketSessionTest : public SignInTest {
 protected:
  TicketSessionTest() {
    if (!api.start()) ADD_FAILURE() << "the launcher API didn't start";
    store->put(kTestTarget, identity.issue_refresh_token(kAccount));
    run_task(runtime, recheck_sign_in(session));
    if (!session->is_signed_in()) ADD_FAILURE() << "the session didn't sign in";
    play = make_play({.ticket_exchange_limit = 5s, .closed_at_start_within = 30s});
  }

  ~TicketSessionTest() override {
    play.reset();
    // A stalled request past the limit still holds the session until it ends.
    api.release_stalls();
  }

  std::shared_ptr<PlayState> make_play(PlayTimings timings) {
    HttpClientConfig config = api_client_builder();
    config.connect_timeout = 5s;
    config.read_timeout = 10s;
    return std::make_shared<PlayState>(app,
                                       PlayStateParts{.ticket = {api.url("/ticket"), HttpClient::build(config).value()},
                                                      .access_tokens = session,
                                                      .spawner = nullptr,
                                                      .timings = timings});
  }

  // What the play task records when it starts a client.
  void count_started(const std::string& server) {
    auto games = play->lock_play_state();
    ++games->running;
    ++games->games[server];
  }

  // Counts a scripted client as started, runs its whole session and gives
  // what the client read back.
  std::string run_session(ClientScript script, const std::string& server = kServer) {
    count_started(server);
    return end_session(std::move(script), server);
  }

  // The session of a client already counted as started.
  std::string end_session(ClientScript script, const std::string& server = kServer) {
    auto [client_read, launcher_write] = make_pipe();
    auto [launcher_read, client_write] = make_pipe();
    auto answer = std::make_shared<std::string>();
    ClientHandover handover{
        std::make_unique<ScriptedClient>(std::move(script), std::move(client_read), std::move(client_write), answer),
        std::move(launcher_read), std::move(launcher_write)};
    auto [sender, receiver] = make_handover_channel();
    sender.send(std::move(handover));
    run_ticket_session(std::move(receiver), server, play);
    return *answer;
  }

  [[nodiscard]] std::vector<std::string> play_lines() const { return app.log_messages_starting("play: "); }
  [[nodiscard]] RunningGames games() { return *play->lock_play_state(); }

  std::string ticket_line(const std::string& server = kServer) {
    const auto issued = api.issued_tickets(server);
    if (issued.empty()) return "no ticket was issued for " + server;
    return R"({"ticket":")" + issued.back() + "\"}\n";
  }

  dev::LauncherApiServer api{[this](std::string_view token) { return identity.account_of_access_token(token); }};
  std::shared_ptr<PlayState> play;
};

// The client's line, and whether it is the request.
TEST_F(TicketSessionTest, the_client_is_answered_only_when_its_line_is_the_word_ticket) {
  const std::string got = "play: the client asked and got its ticket";
  const std::string not_asked = "play: the client closed its pipe without asking for a ticket";
  struct Case {
    const char* name;
    ClientScript script;
    bool answered;
  };
  const std::vector<Case> cases = {
      {"the word and a line feed", {.sends = "ticket\n"}, true},
      {"a carriage return before the line feed", {.sends = "ticket\r\n"}, true},
      {"white space around the word", {.sends = " \t ticket \f\n"}, true},
      {"the word and the end of the file", {.sends = "ticket", .closes_after_sending = true}, true},
      // The 64th byte ends the line; the pipe stays open.
      {"64 bytes ending in the word", {.sends = std::string(58, ' ') + "ticket"}, true},
      {"a capital T", {.sends = "Ticket\n"}, false},
      {"another word after it", {.sends = "ticket please\n"}, false},
      {"the word past the 64th byte", {.sends = std::string(60, ' ') + "ticket\n"}, false},
      {"a vertical tab is no white space here", {.sends = "ticket\v\n"}, false},
      {"nothing, then the end of the file", {.sends = "", .closes_after_sending = true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = play_lines().size();
    const std::string answer = run_session(c.script);
    const auto lines = play_lines();
    ASSERT_EQ(lines.size(), before + 2);
    const std::vector<std::string> session(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
    if (c.answered) {
      EXPECT_EQ(answer, ticket_line());
      EXPECT_EQ(session, session_lines(got, "play: the client ended"));
    } else {
      EXPECT_EQ(answer, "");
      EXPECT_EQ(session, session_lines(not_asked, "play: the client ended without a ticket"));
    }
  }
  EXPECT_EQ(api.ticket_requests(), 5u);
  EXPECT_EQ(api.issued_tickets(kServer).size(), 5u);
}

TEST_F(TicketSessionTest, each_answer_of_the_launcher_api_gives_the_client_its_line) {
  struct Case {
    const char* name;
    TicketReply reply;
    std::string answer;
    std::string log;
  };
  const std::string signed_out = R"({"error":"the launcher is signed out, so sign in again"})"
                                 "\n";
  const std::string unreachable = R"({"error":"Greywick couldn't be reached for a ticket"})"
                                  "\n";
  const std::string unexpected = R"({"error":"Greywick's answer for a ticket made no sense"})"
                                 "\n";
  const std::vector<Case> cases = {
      {"401", TicketReply::token_refused, signed_out, "play: no ticket, the launcher is signed out"},
      {"403 needs-subscription", TicketReply::needs_subscription,
       R"({"error":"your account may not join this server"})"
       "\n",
       "play: no ticket, the account may not join the server"},
      {"403 unknown-server", TicketReply::unknown_server,
       R"({"error":"your account can't see this server"})"
       "\n",
       "play: no ticket, the server is unknown to the account"},
      {"404 with an HTML page", TicketReply::html_not_found, unexpected,
       "play: no ticket, the launcher API's answer made no sense"},
      {"200 without a ticket", TicketReply::no_ticket, unexpected,
       "play: no ticket, the launcher API's answer made no sense"},
      {"200 whose body breaks off", TicketReply::cut_body, unexpected,
       "play: no ticket, the launcher API's answer made no sense"},
      // Refused at the head: nothing of the body is waited for.
      {"200 stating a body above the limit", TicketReply::huge_stated_length, unexpected,
       "play: no ticket, the launcher API's answer made no sense"},
      {"200 whose body runs past the limit", TicketReply::endless, unexpected,
       "play: no ticket, the launcher API's answer made no sense"},
      {"429", TicketReply::busy, unreachable, "play: no ticket, the launcher API couldn't be reached"},
      {"503", TicketReply::unavailable, unreachable, "play: no ticket, the launcher API couldn't be reached"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api.set_ticket_reply(c.reply);
    const std::size_t before = play_lines().size();
    EXPECT_EQ(run_session({.sends = "ticket\n"}), c.answer);
    const auto lines = play_lines();
    ASSERT_EQ(lines.size(), before + 2);
    EXPECT_EQ(lines[before], c.log);
    EXPECT_EQ(lines[before + 1], "play: the client ended");
  }
  EXPECT_TRUE(api.issued_tickets(kServer).empty());
  // The 401 refused the ticket, not the sign-in.
  EXPECT_TRUE(session->is_signed_in());
  EXPECT_TRUE(store->stored(kTestTarget));
  EXPECT_TRUE(identity.revocations().empty());
}

TEST_F(TicketSessionTest, a_launcher_api_that_stalls_past_the_exchange_limit_is_unreachable) {
  play = make_play({.ticket_exchange_limit = 300ms, .closed_at_start_within = 30s});
  api.set_ticket_reply(TicketReply::stall);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run_session({.sends = "ticket\n"}), R"({"error":"Greywick couldn't be reached for a ticket"})"
                                                "\n");
  // Well short of the client's own 10-second read time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
  EXPECT_EQ(play_lines(),
            session_lines("play: no ticket, the launcher API couldn't be reached", "play: the client ended"));
}

// An answer that keeps coming, slower than any limit on its size, must not
// keep its request alive past the exchange: the launcher API sees the
// connection close.
TEST_F(TicketSessionTest, the_exchange_limit_ends_the_request_itself) {
  play = make_play({.ticket_exchange_limit = 300ms, .closed_at_start_within = 30s});
  api.set_ticket_reply(TicketReply::trickle);
  EXPECT_EQ(run_session({.sends = "ticket\n"}), R"({"error":"Greywick couldn't be reached for a ticket"})"
                                                "\n");
  EXPECT_TRUE(eventually([&] { return api.abandoned_ticket_streams() == 1; }, 5s))
      << "the request went on after the exchange limit";
  EXPECT_EQ(play_lines(),
            session_lines("play: no ticket, the launcher API couldn't be reached", "play: the client ended"));
}

TEST_F(TicketSessionTest, a_signed_out_launcher_answers_without_asking_the_launcher_api) {
  store->clear();
  session = make_session();
  run_task(runtime, recheck_sign_in(session));
  ASSERT_FALSE(session->is_signed_in());
  play = make_play({.ticket_exchange_limit = 5s, .closed_at_start_within = 30s});
  EXPECT_EQ(run_session({.sends = "ticket\n"}), R"({"error":"the launcher is signed out, so sign in again"})"
                                                "\n");
  EXPECT_EQ(api.ticket_requests(), 0u);
}

// Writing to a client that stopped reading must not raise SIGPIPE, which
// would end the whole launcher. The loopback servers' library ignores SIGPIPE
// for the whole test process; the launcher has no such server, so the test
// puts the default action back.
TEST_F(TicketSessionTest, a_client_that_closed_its_read_end_costs_the_launcher_nothing) {
  const auto previous = std::signal(SIGPIPE, SIG_DFL);
  EXPECT_EQ(run_session({.sends = "ticket\n", .reads_answer = false}), "");
  EXPECT_EQ(play_lines(), session_lines("play: the client asked and got its ticket", "play: the client ended"));
  std::signal(SIGPIPE, previous);
}

TEST_F(TicketSessionTest, how_the_client_ended_decides_the_log_line_and_the_problem) {
  play = make_play({.ticket_exchange_limit = 5s, .closed_at_start_within = 1s});
  struct Case {
    const char* name;
    ClientScript script;
    std::string end;
    std::optional<PlayProblem> problem;
  };
  const std::vector<Case> cases = {
      {"exit code 2 at once",
       {.exit_code = 2},
       "play: the client refused how it was started",
       PlayProblem::ClosedAtStart},
      {"exit code 2 after the limit",
       {.runs_for = 1100ms, .exit_code = 2},
       "play: the client stopped with an error",
       std::nullopt},
      {"exit code 1", {.exit_code = 1}, "play: the client stopped with an error", std::nullopt},
      {"a signal",
       {.exit_code = std::unexpected(ProcessFailure::no_exit_code)},
       "play: the client stopped with an error",
       std::nullopt},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    play->lock_play_state()->problem.reset();
    const std::uint64_t revision = games().revision;
    c.script.closes_after_sending = true;
    run_session(c.script);
    EXPECT_EQ(play_lines().back(), c.end);
    const RunningGames after = games();
    EXPECT_EQ(after.problem, c.problem);
    EXPECT_EQ(after.revision, revision + 1);
    EXPECT_EQ(after.running, 0u);
    const auto events = app.json_events("play");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["revision"], revision + 1);
  }
}

TEST_F(TicketSessionTest, an_ended_client_leaves_the_running_games_and_a_server_leaves_at_zero) {
  count_started(kServer);
  count_started(kServer);
  count_started("tarrow-sorrel");
  play->lock_play_state()->problem = PlayProblem::StartFailed;
  end_session({.closes_after_sending = true});
  RunningGames after = games();
  EXPECT_EQ(after.running, 2u);
  EXPECT_EQ(after.games, (decltype(after.games){{kServer, 1}, {"tarrow-sorrel", 1}}));
  // A normal end keeps the last start problem.
  EXPECT_EQ(after.problem, PlayProblem::StartFailed);

  end_session({.closes_after_sending = true});
  after = games();
  EXPECT_EQ(after.running, 1u);
  EXPECT_EQ(after.games, (decltype(after.games){{"tarrow-sorrel", 1}}));
  EXPECT_EQ(after.revision, 2u);
  EXPECT_EQ(app.payloads("play").size(), 2u);
}

TEST_F(TicketSessionTest, a_start_that_failed_before_the_handover_ends_the_session_silently) {
  auto [sender, receiver] = make_handover_channel();
  { auto dropped = std::move(sender); }
  run_ticket_session(std::move(receiver), kServer, play);
  EXPECT_TRUE(play_lines().empty());
  EXPECT_TRUE(app.payloads("play").empty());
  EXPECT_EQ(games().revision, 0u);
}

TEST(TicketEnding, whole_seconds_decide_a_close_at_start) {
  using Exit = std::expected<int, ProcessFailure>;
  struct Case {
    const char* name;
    Exit exit_code;
    std::chrono::steady_clock::duration ran;
    TicketOutcomeKind outcome;
    ClientEnd end;
  };
  const std::vector<Case> cases = {
      {"2 after 29.9 s", 2, 29'900ms, TicketOutcomeKind::Ticket, ClientEnd::ClosedAtStart},
      {"2 after 30.0 s", 2, 30s, TicketOutcomeKind::Ticket, ClientEnd::StoppedWithError},
      {"2 at once without asking", 2, 0s, TicketOutcomeKind::NotAsked, ClientEnd::ClosedAtStart},
      {"no exit code at once", std::unexpected(ProcessFailure::no_exit_code), 0s, TicketOutcomeKind::NotAsked,
       ClientEnd::StoppedWithError},
      {"0 without asking", 0, 1s, TicketOutcomeKind::NotAsked, ClientEnd::EndedWithoutTicket},
      {"0 after a failed exchange", 0, 1s, TicketOutcomeKind::Unreachable, ClientEnd::Ended},
      {"1", 1, 1s, TicketOutcomeKind::Ticket, ClientEnd::StoppedWithError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(client_end_of(c.exit_code, c.ran, c.outcome, 30s), c.end);
  }
}

TEST(TicketAnswer, the_ticket_is_read_from_an_object_or_a_one_element_array) {
  struct Case {
    const char* body;
    std::optional<std::string> ticket;
  };
  const std::vector<Case> cases = {
      {R"({"ticket":"t-1","expires":60})", "t-1"},
      {R"(["t-2"])", "t-2"},
      {" {\"ticket\":\"t-3\"}\r\n", "t-3"},
      {R"({"ticket":"t-4","more":{"ticket":1,"ticket":2}})", "t-4"},
      {R"({"ticket":"a","ticket":"b"})", std::nullopt},
      {R"(["t","u"])", std::nullopt},
      {R"({"ticket":7})", std::nullopt},
      {R"({"ticket":"t"} x)", std::nullopt},
      {R"({"error":"unknown-server"})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(read_issued(c.body), c.ticket);
  }
}

TEST(TicketAnswer, statuses_outside_the_usual_ones_follow_the_rules) {
  using Kind = TicketOutcomeKind;
  struct Case {
    std::optional<long> status;
    std::optional<std::string> body;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, Kind::Unreachable},
      {299, R"(["t"])", Kind::Ticket},
      {300, R"({"error":"unknown-server"})", Kind::UnknownServer},
      {400, R"(["needs-subscription"])", Kind::NeedsSubscription},
      {403, R"({"error":"Unknown-Server"})", Kind::Unexpected},
      {403, std::nullopt, Kind::Unexpected},
      {401, std::nullopt, Kind::SignedOut},
      {500, std::nullopt, Kind::Unreachable},
      {599, R"({"error":"unknown-server"})", Kind::Unreachable},
      {600, R"({"error":"needs-subscription"})", Kind::NeedsSubscription},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status.value_or(0));
    EXPECT_EQ(ticket_outcome_of(c.status, c.body).kind, c.kind);
  }
}

TEST(TicketAnswer, the_answer_line_is_one_compact_object_and_a_line_feed) {
  EXPECT_EQ(ticket_answer_line({TicketOutcomeKind::Ticket, "a\"b"}), "{\"ticket\":\"a\\\"b\"}\n");
  EXPECT_EQ(ticket_answer_line({TicketOutcomeKind::NotAsked, {}}), std::nullopt);
}

TEST(TicketEndpoint, the_ticket_url_replaces_the_base_path_and_only_the_override_may_be_plain_http) {
  auto endpoint = ticket_endpoint("http://127.0.0.1:4100/api/v2/?x=1");
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->url, "http://127.0.0.1:4100/ticket");
  EXPECT_FALSE(endpoint->client->config().https_only);

  auto built_in = ticket_endpoint(std::nullopt);
  ASSERT_TRUE(built_in);
  EXPECT_TRUE(built_in->url.starts_with("https://")) << built_in->url;
  EXPECT_TRUE(built_in->url.ends_with("/ticket")) << built_in->url;
  EXPECT_TRUE(built_in->client->config().https_only);

  EXPECT_EQ(ticket_endpoint("not an address"), std::unexpected(std::string("the launcher API's address")));
}

}  // namespace
}  // namespace tarrow
