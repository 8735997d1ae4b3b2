#include "core/play/play_target.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/play_fixture.hpp"

namespace tarrow {
namespace {

using play_testing::open_server;

std::array<std::uint8_t, 32> repeated_byte(std::uint8_t byte) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(byte);
  return bytes;
}

TEST(ParseCertSha256, takes_only_open_servers_with_64_hexadecimal_digits) {
  struct Case {
    std::string name;
    bool open;
    std::string digest;
    std::optional<std::array<std::uint8_t, 32>> expected;
  };
  std::string mixed = "00112233445566778899aAbBcCdDeEfF" + std::string(32, '0');
  std::array<std::uint8_t, 32> mixed_bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                           0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  const std::vector<Case> cases = {
      {"lower case", true, std::string(64, 'c'), repeated_byte(0xcc)},
      {"upper case", true, std::string(64, 'C'), repeated_byte(0xcc)},
      {"every digit, high half first", true, mixed, mixed_bytes},
      {"closed", false, std::string(64, 'c'), std::nullopt},
      {"63 digits", true, std::string(63, 'c'), std::nullopt},
      {"65 digits", true, std::string(65, 'c'), std::nullopt},
      {"empty", true, "", std::nullopt},
      {"a letter past f", true, std::string(63, 'c') + "g", std::nullopt},
      {"a sign", true, "+" + std::string(63, 'c'), std::nullopt},
      {"a space", true, std::string(32, 'c') + " " + std::string(31, 'c'), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerList list = open_server();
    list.open = c.open;
    list.cert_sha256 = c.digest;
    const auto target = parse_cert_sha256(list);
    ASSERT_EQ(target.has_value(), c.expected.has_value());
    if (!target) continue;
    EXPECT_EQ(target->server, "alpha");
    EXPECT_EQ(target->address, "play.example:7777");
    EXPECT_EQ(target->cert_sha256, *c.expected);
  }
}

TEST(ClientArguments, are_six_in_order_with_the_digest_in_lower_case) {
  ServerList list = open_server();
  list.address = "203.0.113.9:7000";
  list.cert_sha256 = "ABCDEF0123456789" + std::string(48, 'F');
  const auto target = parse_cert_sha256(list);
  ASSERT_TRUE(target);
  EXPECT_EQ(client_arguments(*target, "3,4"),
            (std::vector<std::string>{"--server", "203.0.113.9:7000", "--cert-sha256",
                                      "abcdef0123456789" + std::string(48, 'f'), "--ticket-pipe", "3,4"}));
}

TEST(ClientProgramPath, is_the_client_program_in_the_client_folder) {
  EXPECT_EQ(client_program_path("/data/servers/alpha"), std::filesystem::path("/data/servers/alpha/tarrow.exe"));
}

}  // namespace
}  // namespace tarrow
