// The accepted sequences of the real launcher when it is killed while it
// writes them: one answer raises hundreds of servers' sequences, and the
// launcher gets SIGKILL at a random moment of taking it in, round after round.
// After every kill "server-lists.json" must read back whole, and no server may
// be below a sequence that the launcher had logged as accepted: that line is
// written only once the file holding the sequence is in place.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "api_server.hpp"
#include "core/lists/accepted_sequences.hpp"
#include "support/launcher_with_backend.hpp"

namespace tarrow {
namespace {

using namespace std::chrono_literals;

constexpr int kServers = 200;
constexpr int kRounds = 20;
constexpr std::string_view kAccepted = "lists: accepted ";

std::string server_name(int index) {
  std::string digits = std::to_string(index);
  return "kill-" + std::string(3 - digits.size(), '0') + digits;
}

// Rises with every round, and differs per server so that no two are mixed up.
std::uint64_t sequence_of(int round, int index) {
  return (static_cast<std::uint64_t>(round) + 1) * 1000 + static_cast<std::uint64_t>(index);
}

// The sequences that "lists: accepted {}'s list, sequence {}" lines name.
std::map<std::string, std::uint64_t> logged_as_accepted(const std::string& log) {
  std::map<std::string, std::uint64_t> accepted;
  constexpr std::string_view kMiddle = "'s list, sequence ";
  for (auto at = log.find(kAccepted); at != std::string::npos; at = log.find(kAccepted, at + 1)) {
    const auto end_of_line = log.find('\n', at);
    // A line the kill cut short names nothing for sure.
    if (end_of_line == std::string::npos) break;
    const std::string line = log.substr(at + kAccepted.size(), end_of_line - at - kAccepted.size());
    const auto middle = line.find(kMiddle);
    if (middle == std::string::npos) continue;
    const std::uint64_t sequence = std::stoull(line.substr(middle + kMiddle.size()));
    auto& highest = accepted[line.substr(0, middle)];
    highest = std::max(highest, sequence);
  }
  return accepted;
}

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::uint32_t seed_for_this_run() {
  if (const char* given = std::getenv("TARROW_KILL_SEED")) return static_cast<std::uint32_t>(std::stoul(given));
  return std::random_device{}();
}

class AcceptedSequencesUnderKills : public LauncherWithBackendTest {
 protected:
  void SetUp() override {
    LauncherWithBackendTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(api.start());
    environment["TARROW_LAUNCHER_API_URL"] = api.url();
    environment["TARROW_LAUNCHER_LIST_KEY"] = api.list_key_text();
    // Every run signs in from this stored login and fetches at once.
    ASSERT_TRUE(credentials.write(target(), identity.issue_refresh_token("player@greywick.example")));
  }

  void serve_round(int round) {
    dev::ApiAnswer answer;
    const dev::ListedServer shape = dev::demo_servers().front();
    for (int index = 0; index < kServers; ++index) {
      dev::ListedServer server = shape;
      server.server = server_name(index);
      server.sequence = sequence_of(round, index);
      answer.lists.push_back(dev::signed_list(server));
    }
    api.set_answer(std::move(answer));
  }

  // Starts a run and waits for its first accepted list; false when none came.
  bool start_and_wait_for_first_acceptance() {
    // The launcher keeps the previous run's log beside the new one.
    std::filesystem::remove(folders.log());
    launcher = std::make_unique<LauncherProcess>(kLauncher, environment);
    return eventually([&] { return read_text(folders.log()).find(kAccepted) != std::string::npos; }, 30s, 1ms);
  }

  std::filesystem::path sequences_file() const { return folders.data() / kAcceptedSequencesFile; }

  dev::LauncherApiServer api{[this](std::string_view token) { return identity.account_of_access_token(token); }};
};

TEST_F(AcceptedSequencesUnderKills, the_file_reads_back_whole_and_never_below_a_logged_acceptance) {
  const std::uint32_t seed = seed_for_this_run();
  std::cout << "kill delays seeded with " << seed << " (TARROW_KILL_SEED repeats them)\n";
  SCOPED_TRACE("TARROW_KILL_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);

  // The first run takes in the whole answer, which times the writing window.
  serve_round(0);
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(start_and_wait_for_first_acceptance()) << launcher->standard_error();
  const auto first_seen = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return count_of(read_text(folders.log()), kAccepted) == kServers; }, 60s, 1ms));
  const auto window = std::chrono::steady_clock::now() - first_seen;
  const auto in_ms = [](auto duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  };
  std::cout << "the first run took " << in_ms(first_seen - began) << " ms to its first acceptance, then "
            << in_ms(window) << " ms for all " << kServers << "\n";
  launcher->kill_now();

  std::map<std::string, std::uint64_t> floor = logged_as_accepted(read_text(folders.log()));
  std::map<std::string, std::uint64_t> last_read;
  int killed_while_writing = 0;
  // A little past the window, so some kills land after the last write too.
  std::uniform_int_distribution<std::int64_t> delay_us(
      0, std::chrono::duration_cast<std::chrono::microseconds>(window).count() * 11 / 10);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round > 0) {
      serve_round(round);
      ASSERT_TRUE(start_and_wait_for_first_acceptance()) << launcher->standard_error();
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
      launcher->kill_now();
    }
    const std::string log = read_text(folders.log());
    const std::size_t accepted_lines = count_of(log, kAccepted);
    if (accepted_lines < kServers) ++killed_while_writing;
    EXPECT_EQ(log.find("lists: couldn't keep an accepted sequence on disk"), std::string::npos) << log;
    // What this run itself found on disk when it started.
    EXPECT_EQ(log.find("lists: the accepted sequences"), std::string::npos) << log;
    for (const auto& [server, sequence] : logged_as_accepted(log)) floor[server] = std::max(floor[server], sequence);

    const auto read = read_accepted_sequences(sequences_file());
    ASSERT_FALSE(read.warning.has_value()) << *read.warning << "\n" << read_text(sequences_file());
    const auto& kept = read.store.sequences;
    for (const auto& [server, sequence] : floor) {
      const auto found = kept.find(server);
      ASSERT_NE(found, kept.end()) << server << " was logged as accepted at " << sequence << " but is not kept";
      EXPECT_GE(found->second, sequence) << server << " is below the sequence logged as accepted";
    }
    for (const auto& [server, sequence] : last_read) {
      EXPECT_GE(kept.at(server), sequence) << server << " went down across a kill";
    }
    for (int index = 0; index < kServers; ++index) {
      const auto found = kept.find(server_name(index));
      if (found != kept.end()) {
        EXPECT_LE(found->second, sequence_of(round, index)) << "a sequence nobody served";
      }
    }
    last_read = kept;
  }
  std::cout << killed_while_writing << " of " << kRounds << " kills landed while the answer was being taken in\n";
  // The delays are drawn over the writing window, so most kills land in it;
  // a quarter is far below what any seed gives and still proves the point.
  EXPECT_GE(killed_while_writing, kRounds / 4) << "the kills missed the writes, so the test proved nothing";
  EXPECT_FALSE(std::filesystem::exists(folders.data() / "server-lists.json.damaged"));
}

}  // namespace
}  // namespace tarrow
