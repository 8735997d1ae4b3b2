// Play through the real launcher: a Play press on a server whose build isn't
// installed installs it, starts our game client from the client folder with
// its six arguments and only its two pipe ends, and the client gets a ticket
// that the loopback launcher API issued for that server. The play view counts
// the game until it ends, and an install of the server meanwhile waits for it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "end_to_end/install/installs_fixture.hpp"

namespace tarrow {
namespace {

constexpr std::string_view kControlVariable = "TARROW_GAME_CLIENT_CONTROL";

// What the client wrote down about itself (tools/game_client/main.cpp).
struct ClientRecord {
  std::vector<std::string> arguments;
  std::map<int, std::string> descriptors;
  std::string answer;  // escaped as the record writes it: a line feed is "\n"
};

ClientRecord parse_record(const std::filesystem::path& file) {
  ClientRecord record;
  for (const std::string& line : lines_of(file)) {
    const auto space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "argument") record.arguments.push_back(value);
    if (key == "answer") record.answer = value;
    if (key == "descriptor") {
      const auto gap = value.find(' ');
      record.descriptors[std::stoi(value.substr(0, gap))] = value.substr(gap + 1);
    }
  }
  return record;
}

// Moves this process, and so each launcher it starts from here on, into
// `folder`; moves back when it ends.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::filesystem::path& folder) : before_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~WorkingFolder() {
    std::error_code ignored;
    std::filesystem::current_path(before_, ignored);
  }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  std::filesystem::path before_;
};

class PlayThroughTheLauncher : public InstallsThroughTheLauncher {
 protected:
  void TearDown() override {
    // A client that waits for its release must never outlive a failed test.
    release_client();
    InstallsThroughTheLauncher::TearDown();
  }

  std::filesystem::path control_file() const { return folders.root() / "client.control"; }
  std::filesystem::path record_path() const { return folders.root() / "client.record"; }
  std::filesystem::path release_path() const { return folders.root() / "client.release"; }

  // Clients of this run follow the control file: record, then stay until released.
  void control_the_client() {
    std::ofstream(control_file()) << "record " << record_path().string() << "\nuntil " << release_path().string()
                                  << "\n";
    environment[std::string(kControlVariable)] = control_file().string();
  }
  void release_client() { std::ofstream(release_path()).put('\n'); }
  std::filesystem::path demo_client_log() const { return folders.data() / (std::string(kSorrel) + "-client.log"); }

  void play() { EXPECT_EQ(driver->invoke("play", {{"server", kSorrel}}), nlohmann::json::array({"ok", "null"})); }

  // Listens on the page's bridge as the page does, keeping every "play" view.
  void keep_play_events() {
    const auto listened = driver->execute_async(
        "const done = arguments[arguments.length - 1];"
        "window.__playEvents = [];"
        "const handler = window.__LAUNCHER__.registerCallback((e) => window.__playEvents.push(e.payload));"
        "window.__LAUNCHER__.invoke('plugin:event|listen', {event: 'play', target: {kind: 'Any'}, handler})"
        "  .then(() => done(true), (error) => done(String(error)));");
    ASSERT_EQ(listened.value_or(nullptr), true);
  }
  std::vector<nlohmann::json> play_views() {
    const auto events = driver->execute("return window.__playEvents || []").value_or(nlohmann::json::array());
    std::vector<nlohmann::json> views;
    for (const auto& event : events) {
      const auto payload = event.is_string() ? nlohmann::json::parse(event.get<std::string>()) : event;
      views.push_back(payload["view"]);
    }
    return views;
  }
  bool wait_for_play_view(const nlohmann::json& view) {
    return eventually([&] {
      const auto views = play_views();
      return !views.empty() && views.back() == view;
    });
  }

  static nlohmann::json running_view(int running) {
    return {{"running", running},
            {"runningText", running == 0 ? nlohmann::json(nullptr) : nlohmann::json("A game is running")},
            {"problem", nullptr}};
  }
  std::string ticket_answer(const std::string& ticket) const { return R"({"ticket":")" + ticket + R"("}\n)"; }
};

TEST_F(PlayThroughTheLauncher, play_installs_the_build_and_starts_the_client_with_its_ticket_and_only_its_pipes) {
  const auto build = dev::demo_build_files(1043);
  control_the_client();
  start_and_sign_in();
  keep_installs_events();
  keep_play_events();
  ASSERT_FALSE(std::filesystem::exists(client_folder()));

  play();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(record_path()); }, std::chrono::seconds(90)));

  const std::vector<std::string> first_install = {"FileList", "Checking", "Downloading", "Placing", "none"};
  EXPECT_TRUE(eventually([&] { return phases_of(install_steps()) == first_install; }));
  EXPECT_EQ(files_in(client_folder()), files_of(build));
  const ClientRecord record = parse_record(record_path());
  // The list gives the digest in lower case, as the launcher passes it on.
  EXPECT_EQ(record.arguments, (std::vector<std::string>{"--server", sorrel().address, "--cert-sha256",
                                                        sorrel().cert_sha256, "--ticket-pipe", "3,4"}));
  const auto tickets = api.issued_tickets(kSorrel);
  ASSERT_EQ(tickets.size(), 1u);
  EXPECT_EQ(record.answer, ticket_answer(tickets.front()));
  // Nothing of the launcher's but the null streams and the two pipe ends.
  std::vector<int> numbers;
  for (const auto& [number, target] : record.descriptors) numbers.push_back(number);
  ASSERT_EQ(numbers, (std::vector<int>{0, 1, 2, 3, 4})) << read_text(record_path());
  for (const int stream : {0, 1, 2}) EXPECT_EQ(record.descriptors.at(stream), "/dev/null");
  EXPECT_TRUE(record.descriptors.at(3).starts_with("pipe:")) << record.descriptors.at(3);
  EXPECT_TRUE(record.descriptors.at(4).starts_with("pipe:")) << record.descriptors.at(4);
  EXPECT_NE(record.descriptors.at(3), record.descriptors.at(4)) << "two pipes, one each way";
  EXPECT_TRUE(wait_for_play_view(running_view(1)));
  EXPECT_TRUE(page_shows("A game is running"));
  EXPECT_TRUE(wait_for_log("play: the client asked and got its ticket"));

  // A repair while the game runs downloads what it must mend, then waits
  // for the game before it puts anything in place.
  const std::filesystem::path damaged = client_folder() / "config/defaults.ini";
  std::ofstream(damaged, std::ios::trunc) << "damaged\n";
  forget_installs_events();
  repair();
  ASSERT_TRUE(eventually([&] {
    const auto steps = install_steps();
    return !steps.empty() && steps.back().phase == "WaitingForGame";
  }));
  EXPECT_EQ(install_steps().back().row["title"], "Waiting for the game to close");
  EXPECT_EQ(read_text(damaged), "damaged\n");
  EXPECT_EQ(log_count("play: the client ended"), 0u);

  release_client();
  ASSERT_TRUE(wait_for_log("play: the client ended"));
  EXPECT_TRUE(wait_for_play_view(running_view(0)));
  std::vector<InstallStep> steps;
  ASSERT_TRUE(eventually([&] {
    steps = install_steps();
    return !steps.empty() && steps.back().phase == "none";
  }));
  const auto phases = phases_of(steps);
  ASSERT_GE(phases.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(phases.end() - 3, phases.end()),
            (std::vector<std::string>{"WaitingForGame", "Placing", "none"}));
  EXPECT_EQ(files_in(client_folder()), files_of(build));
  EXPECT_EQ(log_count("play: started a client"), 1u);
  EXPECT_EQ(log_count("play: the client asked and got its ticket"), 1u);
}

// The development backend's builds carry the same client: left to itself it
// writes its ticket beside the "servers" folder, where the next Repair leaves
// it, and ends a few seconds later.
TEST_F(PlayThroughTheLauncher, the_demo_client_logs_its_ticket_beside_the_servers_folder_and_ends_on_its_own) {
  start_and_sign_in();
  keep_play_events();

  play();
  const std::filesystem::path client_log = demo_client_log();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(client_log); }, std::chrono::seconds(90)));
  EXPECT_TRUE(wait_for_play_view(running_view(1)));
  const auto tickets = api.issued_tickets(kSorrel);
  ASSERT_EQ(tickets.size(), 1u);
  EXPECT_EQ(read_text(client_log), "Tarrow demo client for " + sorrel().address + ", certificate " +
                                       sorrel().cert_sha256 + "\nticket answer: {\"ticket\":\"" + tickets.front() +
                                       "\"}\n");
  EXPECT_EQ(log_count("play: the client ended"), 0u);
  EXPECT_EQ(files_in(client_folder()), files_of(dev::demo_build_files(1043)));

  ASSERT_TRUE(wait_for_log("play: the client ended"));
  EXPECT_TRUE(wait_for_play_view(running_view(0)));
  EXPECT_EQ(log_count("play: the client asked and got its ticket"), 1u);
}

// A data folder named relative to the folder the launcher starts in: the
// client, started inside its own folder, is still found and plays.
TEST_F(PlayThroughTheLauncher, a_data_folder_relative_to_the_launcher_s_working_folder_plays) {
  const WorkingFolder working(folders.root());
  environment["TARROW_LAUNCHER_DATA"] = std::filesystem::relative(folders.data(), folders.root()).string();
  start_and_sign_in();
  keep_play_events();

  play();
  const std::filesystem::path client_log = demo_client_log();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(client_log); }, std::chrono::seconds(90)))
      << read_text(folders.log());
  EXPECT_TRUE(wait_for_play_view(running_view(1)));
  ASSERT_TRUE(wait_for_log("play: the client ended"));
  EXPECT_EQ(log_count("play: started a client"), 1u);
  EXPECT_EQ(log_count("play: the client couldn't be started"), 0u);
}

}  // namespace
}  // namespace tarrow
