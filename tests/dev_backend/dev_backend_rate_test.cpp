// With a rate, the development backend's download store and update host send
// their bodies as over a slow line, so that a demo install or update shows
// its progress; without one they send at once.
#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "download_store.hpp"
#include "minisign_signer.hpp"
#include "update_host.hpp"

namespace tarrow::dev {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kKibibyte = 1024;
// 96 KiB at 320 KiB a second: some 0.3 s, in six pieces of 16 KiB, the first
// at once. Checked only from below, since a loaded machine may take longer.
constexpr std::uint64_t kRate = 320 * kKibibyte;
constexpr std::size_t kPacedBytes = 96 * kKibibyte;
constexpr auto kAtLeast = std::chrono::milliseconds(200);

struct Got {
  int status = 0;
  std::size_t bytes = 0;
};

Got fetch(const std::string& origin, const std::string& path, const httplib::Headers& headers = {}) {
  httplib::Client client(origin);
  client.set_read_timeout(std::chrono::seconds(30));
  const auto response = client.Get(path, headers);
  if (!response) return {};
  return {response->status, response->body.size()};
}

TEST(DownloadStoreRate, bodies_together_go_out_at_the_rate_and_whole) {
  struct Case {
    const char* name;
    bool unstated_length;
    std::size_t requests_at_once;
  };
  const std::vector<Case> cases = {
      {"one body with its length", false, 1},
      {"one chunked body", true, 1},
      {"two bodies at once share the rate", false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadStore store;
    store.set_rate(kRate);
    ASSERT_TRUE(store.start());
    const std::size_t each = kPacedBytes / c.requests_at_once;
    const std::string path = store.file_path("demo", store.put_file("demo", "stored"));
    store.set_rule(path, {.unstated_length = c.unstated_length, .body = std::string(each, 'x')});
    const httplib::Headers cookie = {{"Cookie", store.cookie_text("demo")}};

    const auto started = Clock::now();
    std::vector<std::future<Got>> answers;
    for (std::size_t i = 0; i < c.requests_at_once; ++i) {
      answers.push_back(std::async(std::launch::async, [&] { return fetch(store.url(), path, cookie); }));
    }
    for (auto& answer : answers) {
      const Got got = answer.get();
      EXPECT_EQ(got.status, 200);
      EXPECT_EQ(got.bytes, each);
    }
    EXPECT_GE(Clock::now() - started, kAtLeast);
  }
}

TEST(UpdateHostRate, the_package_goes_out_at_the_rate_and_whole) {
  const MinisignSigner signer;
  UpdateHost host;
  host.set_rate(kRate);
  ASSERT_TRUE(host.start());
  host.offer(signer, {.version = "9.9.9", .package = std::string(kPacedBytes, 'p')});

  const auto started = Clock::now();
  const Got got = fetch(host.url(), host.package_path());
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.bytes, kPacedBytes);
  EXPECT_GE(Clock::now() - started, kAtLeast);
}

}  // namespace
}  // namespace tarrow::dev
