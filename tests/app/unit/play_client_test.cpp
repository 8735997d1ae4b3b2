#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/platform/posix_process_spawner.hpp"
#include "core/play/play_task.hpp"
#include "support/play_fixture.hpp"
#include "support/temp_folder.hpp"

namespace tarrow {
namespace {

using play_testing::kServer;
using play_testing::open_server;
using play_testing::PlayFixture;

// A client program that writes what it was given into its working folder:
// its arguments, the folder, and where each of its descriptors leads. Then
// it waits until the test lets it end; it never asks for a ticket.
constexpr std::string_view kReportingClient = R"(#!/bin/sh
printf '%s\n' "$@" > arguments
pwd -P > folder
listing=""
for fd in /proc/$$/fd/*; do
  listing="$listing${fd##*/} $(readlink "$fd")
"
done
printf '%s' "$listing" > descriptors
while [ ! -e release ]; do sleep 0.02; done
)";

class PlayClient : public ::testing::Test {
 protected:
  void TearDown() override { release_clients(); }

  void release_clients() { std::ofstream(fixture.client_folder() / "release").put('\n'); }

  [[nodiscard]] std::vector<std::string> lines_of(const std::string& name) const {
    std::vector<std::string> lines;
    std::istringstream text(read_text(fixture.client_folder() / name));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }
  bool client_reported() const {
    return eventually([&] { return std::filesystem::exists(fixture.client_folder() / "descriptors"); });
  }

  PlayFixture fixture{std::make_shared<PosixProcessSpawner>()};
};

TEST_F(PlayClient, client_gets_its_arguments_its_folder_and_only_the_two_pipe_ends) {
  ServerList list = open_server();
  list.cert_sha256 = "0123456789ABCDEF" + std::string(48, 'D');
  fixture.set_listed(list);
  fixture.install_client(list, std::string(kReportingClient));

  fixture.play_server();
  ASSERT_TRUE(client_reported());

  EXPECT_EQ(lines_of("arguments"),
            (std::vector<std::string>{"--server", "play.example:7777", "--cert-sha256",
                                      "0123456789abcdef" + std::string(48, 'd'), "--ticket-pipe", "3,4"}));
  EXPECT_EQ(lines_of("folder"), std::vector<std::string>{std::filesystem::canonical(fixture.client_folder()).string()});
  std::map<int, std::string> descriptors;
  for (const std::string& line : lines_of("descriptors")) {
    const auto space = line.find(' ');
    descriptors[std::stoi(line.substr(0, space))] = line.substr(space + 1);
  }
  // The shell that runs the client script keeps the script itself open
  // above 9; that one is the shell's own, not the launcher's. The listing
  // shows one more, its own, at the lowest free number: with any other
  // descriptor in the client it would show more.
  const std::string script = std::filesystem::canonical(fixture.client_folder() / "tarrow.exe").string();
  std::erase_if(descriptors, [&](const auto& entry) { return entry.first > 9 && entry.second == script; });
  std::vector<int> numbers;
  for (const auto& [number, target] : descriptors) numbers.push_back(number);
  ASSERT_EQ(numbers, (std::vector<int>{0, 1, 2, 3, 4, 5})) << read_text(fixture.client_folder() / "descriptors");
  EXPECT_EQ(descriptors[0], "/dev/null");
  EXPECT_EQ(descriptors[1], "/dev/null");
  EXPECT_EQ(descriptors[2], "/dev/null");
  EXPECT_TRUE(descriptors[3].starts_with("pipe:")) << descriptors[3];
  EXPECT_TRUE(descriptors[4].starts_with("pipe:")) << descriptors[4];
  EXPECT_NE(descriptors[3], descriptors[4]) << "two pipes, one each way";

  EXPECT_EQ(fixture.play_log(), std::vector<std::string>{std::string(kPlayStartedLine)});
  EXPECT_EQ(fixture.app().payloads("play").front(),
            R"({"revision":1,"view":{"running":1,"runningText":"A game is running","problem":null}})");
}

TEST_F(PlayClient, two_clients_of_one_server_run_side_by_side) {
  fixture.set_listed(open_server());
  fixture.install_client(open_server(), std::string(kReportingClient));

  fixture.play_server();
  fixture.play_server();

  {
    const auto games = fixture.play_state().lock_play_state();
    EXPECT_EQ(games->running, 2U);
    EXPECT_EQ(games->games, (std::map<std::string, std::uint64_t, std::less<>>{{"alpha", 2}}));
  }
  EXPECT_EQ(fixture.app().payloads("play").back(),
            R"({"revision":2,"view":{"running":2,"runningText":"2 games are running","problem":null}})");
  release_clients();
  EXPECT_TRUE(eventually([&] { return fixture.play_state().lock_play_state()->games.empty(); }));
}

TEST_F(PlayClient, a_list_that_changed_only_address_or_digest_gives_the_client_the_new_ones) {
  fixture.set_listed(open_server());
  fixture.install_client(open_server(), std::string(kReportingClient));
  auto context = server_install_context(fixture.launcher(), kServer, false);
  ASSERT_TRUE(context);
  ServerList relisted = open_server();
  relisted.sequence = 4;
  relisted.address = "198.51.100.4:7001";
  relisted.cert_sha256 = std::string(64, 'E');
  fixture.set_listed(relisted);

  run_task(fixture.app().runtime(), play(fixture.app(), std::move(*context)));
  ASSERT_TRUE(client_reported());

  EXPECT_EQ(lines_of("arguments"), (std::vector<std::string>{"--server", "198.51.100.4:7001", "--cert-sha256",
                                                             std::string(64, 'e'), "--ticket-pipe", "3,4"}));
}

TEST_F(PlayClient, a_start_after_a_failed_one_clears_the_problem) {
  fixture.set_listed(open_server());
  fixture.install_client(open_server(), std::nullopt);
  fixture.play_server();
  fixture.install_client(open_server(), std::string(kReportingClient));

  fixture.play_server();

  EXPECT_EQ(
      fixture.app().payloads("play"),
      (std::vector<std::string>{
          R"({"revision":1,"view":{"running":0,"runningText":null,"problem":"The game isn't installed for this server."}})",
          R"({"revision":2,"view":{"running":1,"runningText":"A game is running","problem":null}})"}));
}

}  // namespace
}  // namespace tarrow
