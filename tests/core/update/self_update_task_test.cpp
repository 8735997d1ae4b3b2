#include "core/update/self_update_task.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/play/play_state.hpp"
#include "core/shell/log.hpp"
#include "core/shell/runtime.hpp"
#include "core/update/self_update.hpp"
#include "core/update/update_signature.hpp"
#include "core/update/update_version.hpp"
#include "core/update/updater.hpp"
#include "minisign_signer.hpp"
#include "support/recording_app.hpp"
#include "support/temp_folder.hpp"
#include "update_host.hpp"

namespace tarrow {
namespace {

using namespace std::chrono_literals;
using dev::MinisignSigner;
using dev::UpdateHost;
using dev::UpdateHostRule;
using dev::UpdateOffer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A release the running launcher takes for newer.
constexpr std::string_view kNewer = "0.2.0";
static_assert(kLauncherVersion == "0.1.437", "the versions below are chosen around this one");

std::string package_of(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 251);
  return bytes;
}

UpdateOffer offer_of(std::string_view version, std::size_t size = 4096) {
  UpdateOffer offer;
  offer.version = std::string(version);
  offer.package = package_of(size);
  return offer;
}

// Each "shell" event's notice: its kind, with the percent for a download.
std::vector<std::string> notices(const RecordingApp& app) {
  std::vector<std::string> found;
  for (const auto& view : app.json_events("shell")) {
    const auto& update = view["update"];
    if (update.is_null()) {
      found.emplace_back("none");
    } else if (update["kind"] == "downloading") {
      found.push_back(fmt::format("downloading {}", std::lround(update["progress"].get<double>() * 100)));
    } else {
      found.push_back(update["kind"].get<std::string>());
    }
  }
  return found;
}

bool round_ended(const RecordingApp& app) {
  const auto seen = notices(app);
  return !seen.empty() && seen.back() != "checking" && !seen.back().starts_with("downloading");
}

class SelfUpdateTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.start());
    Settings settings;
    settings.log_path = folder.path() / "launcher.log";
    settings.data_folder = folder.path();
    app.register_launcher(std::move(settings));
    // A game keeps running, so a kept update waits as pending instead of
    // being taken out at once.
    auto play = std::make_shared<PlayState>(app, PlayStateParts{});
    {
      auto games = play->lock_play_state();
      games->running = 1;
      games->games["alpha"] = 1;
    }
    app.state().play = std::move(play);
  }
  void TearDown() override { task_runtime.stop(); }

  // The state the setup step would register for a test update address.
  std::unique_ptr<SelfUpdate> state(std::vector<std::string> keys) const {
    auto self_update = std::make_unique<SelfUpdate>();
    self_update->endpoint = host.manifest_url();
    self_update->keys = std::move(keys);
    self_update->scripted = Scripted{};
    self_update->service.insecure_transport = true;
    return self_update;
  }

  void start(std::unique_ptr<SelfUpdate> self_update, std::chrono::steady_clock::duration round_wait = 1h) {
    app.register_self_update(std::move(self_update));
    task = asio::co_spawn(task_runtime.executor(), run_self_update(&app, round_wait), asio::use_future);
  }
  void start_with(const std::vector<std::string>& keys) { start(state(keys)); }

  bool task_ended() { return task.wait_for(20s) == std::future_status::ready; }

  std::vector<std::string> notices() const { return tarrow::notices(app); }
  // Waits until a round has ended with `kind` `count` times.
  bool wait_for_notice(std::string_view kind, long count = 1) const {
    return app.wait_for_events([&](const auto&) { return std::ranges::count(notices(), kind) >= count; });
  }
  std::vector<std::string> update_log() const {
    std::vector<std::string> lines;
    for (auto& line : app.log_messages()) {
      if (!line.starts_with("started, version")) lines.push_back(std::move(line));
    }
    return lines;
  }
  std::optional<PendingUpdate> pending() const {
    SelfUpdate* self_update = app.self_update();
    std::lock_guard lock(self_update->update_lock);
    return self_update->locked.pending;
  }

  // Runs a task of its own, with a log of its own, until its first round
  // has ended, and stops it.
  std::unique_ptr<RecordingApp> run_one_round(std::unique_ptr<SelfUpdate> self_update) {
    auto round_app = std::make_unique<RecordingApp>(app_runtime);
    Settings settings;
    settings.log_path = folder.path() / fmt::format("round-{}.log", ++rounds);
    round_app->register_launcher(std::move(settings));
    round_app->register_self_update(std::move(self_update));
    Runtime runtime(1, 1);
    asio::co_spawn(runtime.executor(), run_self_update(round_app.get()), asio::detached);
    EXPECT_TRUE(eventually([&] { return round_ended(*round_app); }, 20s));
    runtime.stop();
    return round_app;
  }

  TempFolder folder;
  int rounds = 0;
  UpdateHost host;
  MinisignSigner signer;
  Runtime app_runtime{1, 1};
  RecordingApp app{app_runtime};
  Runtime task_runtime{1, 1};
  std::future<void> task;
};

TEST_F(SelfUpdateTaskTest, a_verified_update_is_kept_as_pending_and_the_task_ends) {
  host.offer(signer, offer_of(kNewer));
  start_with({MinisignSigner().public_key_text(), signer.public_key_text()});

  ASSERT_TRUE(task_ended());
  EXPECT_THAT(notices(), ElementsAre("checking", "downloading 0", "downloading 100", "readyAfterGame"));
  EXPECT_THAT(update_log(), ElementsAre("update 0.2.0 offered", "update 0.2.0 downloaded and its signature checked"));
  const auto kept = pending();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->version, kNewer);
  EXPECT_EQ(kept->bytes, package_of(4096));
  EXPECT_EQ(kept->key, signer.public_key_text());
  EXPECT_TRUE(check_update_signature(kept->key, kept->signature, kept->bytes, kept->version));
  EXPECT_THAT(kept->raw_json, ::testing::HasSubstr(R"("version":"0.2.0")"));
  // One manifest fetch serves both reads of the release.
  EXPECT_EQ(host.requests(host.manifest_path()), 1u);
  EXPECT_THAT(host.accept_headers(host.package_path()), ElementsAre("application/octet-stream"));
}

TEST_F(SelfUpdateTaskTest, without_an_endpoint_the_task_ends_and_publishes_nothing) {
  auto self_update = state({signer.public_key_text()});
  self_update->endpoint.reset();
  start(std::move(self_update));
  ASSERT_TRUE(task_ended());
  EXPECT_THAT(app.events(), IsEmpty());
  EXPECT_EQ(host.requests(host.manifest_path()), 0u);
}

TEST_F(SelfUpdateTaskTest, a_release_that_is_not_newer_leaves_the_launcher_up_to_date) {
  struct Case {
    std::string name;
    std::string version;
    bool without_platform = false;
  };
  const std::vector<Case> cases{
      {"the same version", std::string(kLauncherVersion)},         {"a lower version", "0.1.436"},
      {"a pre-release of a greater version", "0.2.0-beta.1"},      {"a build suffix on a greater version", "0.2.0+7"},
      {"no package for this platform", std::string(kNewer), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateOffer offer = offer_of(c.version);
    offer.without_platform = c.without_platform;
    host.offer(signer, std::move(offer));
    const auto round = run_one_round(state({signer.public_key_text()}));
    EXPECT_THAT(tarrow::notices(*round), ElementsAre("checking", "upToDate"));
    EXPECT_THAT(round->log_messages_starting("update "), IsEmpty());
    EXPECT_EQ(host.requests(host.package_path()), 0u);
  }
}

TEST_F(SelfUpdateTaskTest, a_failed_check_is_logged_with_its_error) {
  struct Case {
    std::string name;
    std::optional<int> manifest_status;
    std::string version = std::string(kNewer);
    std::optional<std::string> endpoint;
    bool https_only = false;
    std::string line;
    std::size_t manifest_padding = 0;
  };
  const std::vector<Case> cases{
      {"a server error",
       500,
       std::string(kNewer),
       {},
       false,
       "couldn't check for updates: Release manifest request failed with status: 500"},
      {"no manifest",
       404,
       std::string(kNewer),
       {},
       false,
       "couldn't check for updates: Release manifest request failed with status: 404"},
      {"a version that is no version",
       {},
       "0.2",
       {},
       false,
       "couldn't check for updates: the release manifest's version isn't a semantic version"},
      {"an address that is no URL",
       {},
       std::string(kNewer),
       "not a url",
       false,
       "couldn't check for updates: the release manifest address isn't a URL"},
      {"plain HTTP without the insecure transport member",
       {},
       std::string(kNewer),
       {},
       true,
       "couldn't check for updates: only https addresses are allowed"},
      {"a manifest longer than the limit",
       {},
       std::string(kNewer),
       {},
       false,
       "couldn't check for updates: the release manifest is longer than 1048576 bytes",
       kReleaseManifestLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.offer(signer, offer_of(c.version));
    host.set_rule({.manifest_status = c.manifest_status, .manifest_padding = c.manifest_padding});
    auto self_update = state({signer.public_key_text()});
    if (c.endpoint) self_update->endpoint = c.endpoint;
    self_update->service.insecure_transport = !c.https_only;
    const auto round = run_one_round(std::move(self_update));
    EXPECT_THAT(tarrow::notices(*round), ElementsAre("checking", "failed"));
    EXPECT_THAT(round->log_messages_starting("couldn't"), ElementsAre(c.line));
  }
}

TEST(UpdateKeyChoice, the_first_key_with_the_signatures_key_id_is_chosen) {
  const MinisignSigner signer;
  const MinisignSigner other;
  const MinisignSigner impostor(signer.key_id());
  const std::string signature = signer.signature_text("package", "timestamp:1\tversion:0.2.0");
  const std::vector<std::string> keys{other.public_key_text(), signer.public_key_text(), impostor.public_key_text()};
  EXPECT_EQ(choose_update_key(signature, keys), signer.public_key_text());
  const std::vector<std::string> impostor_first{impostor.public_key_text(), signer.public_key_text()};
  EXPECT_EQ(choose_update_key(signature, impostor_first), impostor.public_key_text());

  const std::vector<std::string> only_other{other.public_key_text()};
  EXPECT_EQ(choose_update_key(signature, only_other), std::unexpected(UpdateKeyError::unknown_key));
  EXPECT_EQ(choose_update_key(signature, {}), std::unexpected(UpdateKeyError::unknown_key));
  EXPECT_EQ(choose_update_key("not base64!", keys), std::unexpected(UpdateKeyError::malformed));
  EXPECT_EQ(update_key_error_name(UpdateKeyError::malformed), "Malformed");
  EXPECT_EQ(update_key_error_name(UpdateKeyError::unknown_key), "UnknownKey");
}

TEST_F(SelfUpdateTaskTest, a_release_without_a_known_key_is_refused_before_any_download) {
  struct Case {
    std::string name;
    std::optional<std::string> signature;
    std::string line;
  };
  const std::vector<Case> cases{
      {"a key that isn't configured", std::nullopt, "refused update 0.2.0: UnknownKey"},
      {"a signature that doesn't decode", "bm90IGEgc2lnbmF0dXJl", "refused update 0.2.0: Malformed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateOffer offer = offer_of(kNewer);
    offer.signature = c.signature;
    host.offer(MinisignSigner(), std::move(offer));
    const auto round = run_one_round(state({signer.public_key_text()}));
    EXPECT_THAT(tarrow::notices(*round), ElementsAre("checking", "refused"));
    EXPECT_THAT(round->log_messages_starting("refused"), ElementsAre(c.line));
    EXPECT_EQ(host.requests(host.package_path()), 0u);
  }
}

// A package whose signature fails is refused (8); one that doesn't arrive
// whole is a failed download (6). The two must not be confused.
TEST_F(SelfUpdateTaskTest, signature_failures_are_refusals_and_transfer_failures_are_failed_downloads) {
  struct Case {
    std::string name;
    std::function<void(UpdateOffer&)> change_offer;
    UpdateHostRule rule;
    bool signed_by_impostor = false;
    std::string kind;
    std::string line_start;
  };
  const std::vector<Case> cases{
      {"a tampered package",
       [](UpdateOffer& o) { o.served_package = package_of(4095) + "x"; },
       {},
       false,
       "refused",
       "refused update 0.2.0: the signature doesn't match the package"},
      {"a key that takes the chosen key's ID",
       [](UpdateOffer&) {},
       {},
       true,
       "refused",
       "refused update 0.2.0: the signature doesn't match the package"},
      {"signed for another version",
       [](UpdateOffer& o) { o.trusted_comment = dev::release_trusted_comment("tarrow-launcher-0.2.1.run", "0.2.1"); },
       {},
       false,
       "refused",
       "refused update 0.2.0: the signature was made for another version"},
      {"signed for no version",
       [](UpdateOffer& o) { o.trusted_comment = "timestamp:1767139200\tfile:tarrow-launcher-0.2.0.run"; },
       {},
       false,
       "refused",
       "refused update 0.2.0: the signature names no version"},
      {"a missing package",
       [](UpdateOffer&) {},
       {.package_status = 404},
       false,
       "downloadFailed",
       "couldn't download update 0.2.0: Download request failed with status: 404"},
      {"a server error",
       [](UpdateOffer&) {},
       {.package_status = 500},
       false,
       "downloadFailed",
       "couldn't download update 0.2.0: Download request failed with status: 500"},
      {"a cut-off package",
       [](UpdateOffer&) {},
       {.cut_after = 1000},
       false,
       "downloadFailed",
       "couldn't download update 0.2.0: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateOffer offer = offer_of(kNewer);
    c.change_offer(offer);
    const MinisignSigner impostor(signer.key_id());
    host.offer(c.signed_by_impostor ? impostor : signer, std::move(offer));
    host.set_rule(c.rule);
    const auto round = run_one_round(state({signer.public_key_text()}));
    const auto seen = tarrow::notices(*round);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.at(1), "downloading 0");
    EXPECT_EQ(seen.back(), c.kind);
    const auto lines = round->log_messages_starting(c.kind == "refused" ? "refused" : "couldn't");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines.front(), ::testing::StartsWith(c.line_start));
    EXPECT_FALSE(round->self_update()->locked.pending);
  }
}

// The limit is shortened where a real-size package would be slow; the host
// that states 1 TiB meets the real one, and is refused before any byte.
TEST_F(SelfUpdateTaskTest, a_package_past_the_limit_is_a_failed_download) {
  struct Case {
    std::string name;
    UpdateHostRule rule;
    std::uint64_t limit;
    std::string kind;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases{
      {"a package of the limit", {}, 4096, "installing", {}},
      {"a package stated one byte above the limit",
       {},
       4095,
       "downloadFailed",
       {"couldn't download update 0.2.0: the package is longer than 4095 bytes"}},
      {"a package sent chunked without end",
       {.endless = true},
       std::uint64_t{1} << 20,
       "downloadFailed",
       {"couldn't download update 0.2.0: the package is longer than 1048576 bytes"}},
      {"a stated length far above the limit",
       {.huge_stated_length = true},
       kUpdatePackageLimit,
       "downloadFailed",
       {"couldn't download update 0.2.0: the package is longer than 536870912 bytes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.offer(signer, offer_of(kNewer));
    host.set_rule(c.rule);
    auto self_update = state({signer.public_key_text()});
    self_update->service.package_limit = c.limit;
    const auto round = run_one_round(std::move(self_update));
    EXPECT_EQ(tarrow::notices(*round).back(), c.kind);
    EXPECT_EQ(round->log_messages_starting("couldn't"), c.lines);
  }
}

TEST_F(SelfUpdateTaskTest, without_a_stated_length_the_notice_stays_at_0_until_the_package_is_in) {
  host.offer(signer, offer_of(kNewer, 1 << 20));
  host.set_rule({.unstated_length = true});
  start_with({signer.public_key_text()});
  ASSERT_TRUE(task_ended());
  EXPECT_THAT(notices(), ElementsAre("checking", "downloading 0", "readyAfterGame"));
  ASSERT_TRUE(pending());
  EXPECT_EQ(pending()->bytes.size(), std::size_t{1} << 20);
}

TEST_F(SelfUpdateTaskTest, with_a_stated_length_each_new_whole_percent_is_published_once) {
  host.offer(signer, offer_of(kNewer, 4 << 20));
  start_with({signer.public_key_text()});
  ASSERT_TRUE(task_ended());
  std::vector<long> percents;
  for (const auto& view : app.json_events("shell")) {
    if (view["update"]["kind"] == "downloading")
      percents.push_back(std::lround(view["update"]["progress"].get<double>() * 100));
  }
  ASSERT_GE(percents.size(), 10u);
  EXPECT_EQ(percents.front(), 0);
  EXPECT_EQ(percents.back(), 100);
  // Rising, and never the same percent twice.
  EXPECT_EQ(std::ranges::adjacent_find(percents, std::ranges::greater_equal{}), percents.end());
}

TEST_F(SelfUpdateTaskTest, a_new_round_starts_after_the_wait_until_an_update_is_kept) {
  host.offer(signer, offer_of(kNewer));
  host.set_rule({.manifest_status = 503});
  start(state({signer.public_key_text()}), 20ms);
  ASSERT_TRUE(wait_for_notice("failed", 2));
  host.set_rule({});
  ASSERT_TRUE(task_ended());
  const auto seen = notices();
  ASSERT_GE(seen.size(), 8u);
  EXPECT_THAT(std::vector(seen.begin(), seen.begin() + 4), ElementsAre("checking", "failed", "checking", "failed"));
  EXPECT_THAT(std::vector(seen.end() - 4, seen.end()),
              ElementsAre("checking", "downloading 0", "downloading 100", "readyAfterGame"));
  EXPECT_TRUE(pending());
  const std::size_t fetched = host.requests(host.manifest_path());
  EXPECT_EQ(std::ranges::count(seen, "checking"), static_cast<long>(fetched));
}

}  // namespace
}  // namespace tarrow
