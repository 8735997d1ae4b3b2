#include "core/install/build_downloads.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <future>
#include <thread>

#include "store_fixture.hpp"

namespace tarrow {
namespace {

using namespace install_testing;

using Outcome = std::expected<void, InstallFailure>;

// A job's download stage over the store, with its server's entry downloading.
class BuildDownloadsTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    hold_grant();
    std::filesystem::create_directories(staging());
  }

  [[nodiscard]] std::filesystem::path staging() const { return folder.path() / "servers" / "alpha.download"; }
  [[nodiscard]] std::filesystem::path staged(const FetchItem& item) const { return staging() / item.digest; }
  [[nodiscard]] std::filesystem::path download_file(const FetchItem& item) const {
    return staging() / (item.digest + ".zst.part");
  }
  [[nodiscard]] std::filesystem::path unpacked_file(const FetchItem& item) const {
    return staging() / (item.digest + ".part");
  }
  [[nodiscard]] std::string path_of(const FetchItem& item) const { return store.file_path(kGroup, item.digest); }

  FetchItem put(std::string content) {
    const std::uint64_t size = content.size();
    return {store.put_file(kGroup, content), size};
  }
  FetchItem put_noise(std::size_t size, std::uint64_t seed) { return put(noise(size, seed)); }

  // The entry a job has when its downloads begin.
  void begin_downloading(std::uint64_t total) {
    ASSERT_EQ(installs->progress.begin_install(kServer, 7, InstallMode::Install, {}), InstallClaim::claimed);
    installs->progress.set_install_state(kServer, DownloadingPhase{0, total, InstallClock::now()});
  }
  void begin_downloading(const std::vector<FetchItem>& items) {
    std::uint64_t total = 0;
    for (const auto& item : items) total += item.size;
    begin_downloading(total);
  }
  [[nodiscard]] std::uint64_t done() {
    const auto entries = installs->progress.entries();
    const auto it = entries.find(kServer);
    if (it == entries.end()) return 0;
    const auto* downloading = std::get_if<DownloadingPhase>(&it->second.phase);
    return downloading == nullptr ? 0 : downloading->done;
  }

  std::future<Outcome> start(std::vector<FetchItem> items) {
    cache = new_cache();
    return asio::co_spawn(
        app->runtime().executor(),
        download_build_files(app->runtime(), *installs, *cache, staging(), std::string(kServer), std::move(items)),
        asio::use_future);
  }
  Outcome download(std::vector<FetchItem> items) { return start(std::move(items)).get(); }

  [[nodiscard]] static std::uint64_t size_on_disk(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
  }

  std::unique_ptr<InstallSourceCache> cache;
};

TEST(DownloadBound, is_the_size_and_a_64th_and_64_kib_and_saturates) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(download_bound(6'400), 72'036U);
  EXPECT_EQ(download_bound(0), 65'536U);
  EXPECT_EQ(download_bound(max), max);
  EXPECT_EQ(download_bound(max - 65'536), max);
  const std::uint64_t below = (max / 65 * 64) - 70'000;
  EXPECT_EQ(download_bound(below), below + (below / 64) + 65'536);
}

TEST(ZstPartPath, names_the_download_and_the_staged_file_by_the_digest) {
  const auto [download, staged] = zst_part_path("/data/servers/alpha.download", std::string(64, 'a'));
  EXPECT_EQ(download, std::filesystem::path("/data/servers/alpha.download") / (std::string(64, 'a') + ".zst.part"));
  EXPECT_EQ(staged, std::filesystem::path("/data/servers/alpha.download") / std::string(64, 'a'));
}

TEST_F(BuildDownloadsTest, a_downloaded_file_is_unpacked_checked_and_staged) {
  const FetchItem file = put_noise(100'000, 1);
  const FetchItem empty = put("");
  begin_downloading({file, empty});

  ASSERT_TRUE(download({file, empty}));
  EXPECT_EQ(read_text(staged(file)), noise(100'000, 1));
  EXPECT_TRUE(std::filesystem::is_regular_file(staged(empty)));
  EXPECT_EQ(size_on_disk(staged(empty)), 0U);
  for (const auto& item : {file, empty}) {
    EXPECT_FALSE(std::filesystem::exists(download_file(item)));
    EXPECT_FALSE(std::filesystem::exists(unpacked_file(item)));
  }
  EXPECT_EQ(done(), 100'000U);
  // Every request carried the grant's cookie.
  for (const auto& cookie : store.cookies_seen()) EXPECT_EQ(cookie, store.cookie_text(kGroup));
}

struct RefusalCase {
  std::string name;
  std::vector<std::optional<StoreRule>> rules;  // one for each of two files
  bool renew_cookie = false;
  Outcome outcome;
  std::vector<std::size_t> requests;
  std::size_t list_fetches;
};

TEST_F(BuildDownloadsTest, a_refused_file_gets_one_fresh_grant) {
  const std::vector<RefusalCase> cases = {
      {"403 twice", {StoreRule{.status = 403}}, false, std::unexpected(InstallFailure::FileRefused), {2}, 1},
      {"404 twice", {StoreRule{.status = 404}}, false, std::unexpected(InstallFailure::FileRefused), {2}, 1},
      {"403 then 200", {StoreRule{.status = 403, .times = 1}}, false, {}, {2}, 1},
      {"404 then 200", {StoreRule{.status = 404, .times = 1}}, false, {}, {2}, 1},
      {"a grant the store no longer takes", {std::nullopt}, true, {}, {2}, 1},
      {"two files refused once share the fresh grant",
       {StoreRule{.status = 403, .times = 1}, StoreRule{.status = 403, .times = 1}},
       false,
       {},
       {2, 2},
       1},
      {"429 is no refusal", {StoreRule{.status = 429}}, false, std::unexpected(InstallFailure::Unreachable), {1}, 0},
      {"500 is no refusal", {StoreRule{.status = 500}}, false, std::unexpected(InstallFailure::Unreachable), {1}, 0},
  };
  std::uint64_t seed = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store.clear_rules();
    installs->progress.finish_install(kServer);
    std::vector<FetchItem> items;
    for (const auto& rule : c.rules) {
      items.push_back(put_noise(5'000, ++seed));
      if (rule) store.set_rule(path_of(items.back()), *rule);
    }
    if (c.renew_cookie) {
      store.renew_cookie(kGroup);
      answer_with_grants({store.grant(kGroup)});
    }
    begin_downloading(items);
    const std::size_t fetches_before = api.list_requests();

    // Every first request is sent with the first grant before any answer
    // comes, so refusals that come together share one fresh grant.
    store.hold_requests();
    auto running = start(items);
    ASSERT_TRUE(eventually([&] { return store.in_flight() == items.size(); }));
    store.release_requests();
    const Outcome outcome = running.get();
    EXPECT_EQ(outcome, c.outcome);
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(store.count(path_of(items[i])).requests, c.requests[i]) << i;
      EXPECT_EQ(std::filesystem::exists(staged(items[i])), outcome.has_value()) << i;
    }
    EXPECT_EQ(api.list_requests() - fetches_before, c.list_fetches);
    if (!outcome) {
      EXPECT_EQ(done(), 0U);
    }
  }
}

struct BoundCase {
  std::string name;
  std::uint64_t listed_size;
  std::size_t body_size;
  bool stated;
  // Most bytes that may reach the download file.
  std::uint64_t most_written;
};

TEST_F(BuildDownloadsTest, a_download_past_its_bound_is_a_mismatch) {
  const std::vector<BoundCase> cases = {
      {"stated 72,037 for 6,400: nothing is read", 6'400, 72'037, true, 0},
      {"unstated 72,037 for 6,400: stopped at the chunk that passes the bound", 6'400, 72'037, false, 72'036},
      {"stated 65,537 for 0", 0, 65'537, true, 0},
      {"unstated 65,537 for 0", 0, 65'537, false, 65'536},
  };
  std::uint64_t seed = 50;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    installs->progress.finish_install(kServer);
    const FetchItem item = put_noise(c.listed_size, ++seed);
    store.set_rule(path_of(item), StoreRule{.unstated_length = !c.stated, .body = noise(c.body_size, 99)});
    begin_downloading(item.size);

    EXPECT_EQ(download({item}), std::unexpected(InstallFailure::FileMismatch));
    EXPECT_LE(size_on_disk(download_file(item)), c.most_written);
    EXPECT_FALSE(std::filesystem::exists(staged(item)));
    EXPECT_EQ(done(), 0U);
  }
}

struct ContentCase {
  std::string name;
  std::string body;
};

TEST_F(BuildDownloadsTest, a_download_whose_content_is_wrong_leaves_nothing_behind) {
  const std::string content = noise(6'400, 60);
  const std::vector<ContentCase> cases = {
      {"another file's content", zstd_compress(noise(6'400, 61))},
      {"the content cut short", zstd_compress(content.substr(0, 6'399))},
      {"not Zstandard", noise(6'400, 62)},
      {"exactly at the bound, and not Zstandard", noise(72'036, 63)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    installs->progress.finish_install(kServer);
    const FetchItem item = put(content);
    store.set_rule(path_of(item), StoreRule{.body = c.body});
    begin_downloading(item.size);
    const std::size_t requests_before = store.count(path_of(item)).requests;

    EXPECT_EQ(download({item}), std::unexpected(InstallFailure::FileMismatch));
    EXPECT_FALSE(std::filesystem::exists(download_file(item)));
    EXPECT_FALSE(std::filesystem::exists(unpacked_file(item)));
    EXPECT_FALSE(std::filesystem::exists(staged(item)));
    EXPECT_EQ(store.count(path_of(item)).requests - requests_before, 1U);
  }
}

struct BreakCase {
  std::string name;
  StoreRule rule;
};

TEST_F(BuildDownloadsTest, a_body_that_breaks_off_is_unreachable_and_its_progress_is_taken_back) {
  store_read_timeout = 1s;
  use_api(api.url("/lists"));
  hold_grant();
  const std::vector<BreakCase> cases = {
      {"stated, cut short", StoreRule{.cut_after = 30'000}},
      {"unstated, cut short", StoreRule{.unstated_length = true, .cut_after = 30'000}},
      {"a stall past the read time-out", StoreRule{.stall = 20s}},
  };
  std::uint64_t seed = 70;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    installs->progress.finish_install(kServer);
    const FetchItem good = put_noise(20'000, ++seed);
    const FetchItem broken = put_noise(60'000, ++seed);
    store.set_rule(path_of(broken), c.rule);
    begin_downloading({good, broken});

    EXPECT_EQ(download({good, broken}), std::unexpected(InstallFailure::Unreachable));
    EXPECT_EQ(done(), good.size);
    EXPECT_TRUE(std::filesystem::exists(staged(good)));
    // What arrived stays in the download file, for nothing but the next truncation.
    EXPECT_TRUE(std::filesystem::exists(download_file(broken)));
    EXPECT_FALSE(std::filesystem::exists(staged(broken)));
    EXPECT_EQ(store.count(path_of(broken)).requests, 1U);
  }
}

TEST_F(BuildDownloadsTest, progress_follows_a_stated_length_and_waits_for_the_end_without_one) {
  for (const bool stated : {true, false}) {
    SCOPED_TRACE(stated ? "stated" : "unstated");
    installs->progress.finish_install(kServer);
    const std::string content = noise(90'000, stated ? 80 : 81);
    const FetchItem item = put(content);
    const std::size_t packed = zstd_compress(content).size();
    const std::size_t half = packed / 2;
    store.set_rule(path_of(item), StoreRule{.unstated_length = !stated, .pause_after = half});
    begin_downloading(item.size);

    auto running = start({item});
    const auto share = static_cast<std::uint64_t>(static_cast<unsigned __int128>(half) * item.size / packed);
    const std::uint64_t expected = stated ? std::min<std::uint64_t>(item.size, share) : 0;
    ASSERT_GT(share, 0U);
    ASSERT_TRUE(eventually([&] { return size_on_disk(download_file(item)) == half && done() == expected; }));
    store.release(path_of(item));
    ASSERT_TRUE(running.get());
    EXPECT_EQ(done(), item.size);
  }
}

TEST_F(BuildDownloadsTest, every_download_runs_to_its_end_and_the_first_failure_to_end_decides) {
  // In list order the kind-1 failure comes before the kind-6 one, but it ends last.
  const FetchItem unreachable = put_noise(4'000, 90);
  const FetchItem good = put_noise(4'000, 91);
  const FetchItem mismatch = put_noise(4'000, 92);
  store.set_rule(path_of(unreachable), StoreRule{.status = 500, .hold = true});
  store.set_rule(path_of(good), StoreRule{.hold = true});
  store.set_rule(path_of(mismatch), StoreRule{.body = zstd_compress(noise(4'000, 93)), .hold = true});
  begin_downloading({unreachable, good, mismatch});

  auto running = start({unreachable, good, mismatch});
  ASSERT_TRUE(eventually([&] { return store.total_requests() == 3; }));
  store.release(path_of(good));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(staged(good)); }));
  store.release(path_of(mismatch));
  // The mismatch's download file goes last, just before its download ends.
  ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(download_file(mismatch)); }));
  store.release(path_of(unreachable));

  EXPECT_EQ(running.get(), std::unexpected(InstallFailure::FileMismatch));
  EXPECT_EQ(read_text(staged(good)), noise(4'000, 91));
  EXPECT_EQ(done(), good.size + mismatch.size);
}

TEST_F(BuildDownloadsTest, at_most_eight_downloads_run_at_once) {
  std::vector<FetchItem> items;
  for (std::uint64_t i = 0; i < 20; ++i) items.push_back(put_noise(2'000, 100 + i));
  begin_downloading(items);
  store.hold_requests();

  auto running = start(items);
  ASSERT_TRUE(eventually([&] { return store.in_flight() == kDownloadsAtOnce; }));
  EXPECT_EQ(store.total_requests(), kDownloadsAtOnce);
  store.release_requests();

  ASSERT_TRUE(running.get());
  EXPECT_EQ(store.most_in_flight(), kDownloadsAtOnce);
  EXPECT_EQ(store.total_requests(), items.size());
  for (const auto& item : items) EXPECT_TRUE(std::filesystem::exists(staged(item)));
}

TEST_F(BuildDownloadsTest, a_downloads_file_work_waits_for_the_blocking_pool_not_a_task_worker) {
  const FetchItem item = put_noise(3'000, 120);
  begin_downloading(item.size);
  // The fixture's pool has one thread; this job holds it.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto holding = std::make_shared<std::promise<void>>();
  auto held = holding->get_future();
  auto busy = asio::co_spawn(app->runtime().executor(), app->runtime().run_blocking([released, holding]() noexcept {
    holding->set_value();
    released.wait();
  }),
                             asio::use_future);
  // The job is spawned through a task worker; downloads start only once it holds the pool.
  held.wait();

  auto running = start({item});
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(std::filesystem::exists(download_file(item))) << "the download file was opened on a task worker";
  EXPECT_EQ(store.total_requests(), 0U);
  release.set_value();

  busy.get();
  ASSERT_TRUE(running.get());
  EXPECT_EQ(read_text(staged(item)), noise(3'000, 120));
}

struct WriteCase {
  std::string name;
  std::function<void(const FetchItem&)> arrange;
  bool download_file_stays;
  std::size_t requests;
};

TEST_F(BuildDownloadsTest, what_cannot_be_written_fails_with_kind_7) {
  const std::vector<WriteCase> cases = {
      {"no staging folder", [this](const FetchItem&) { std::filesystem::remove_all(staging()); }, false, 0},
      {"the unpacked file's name is a folder",
       [this](const FetchItem& item) { std::filesystem::create_directories(unpacked_file(item) / "x"); }, true, 1},
      {"the staged file's name is a folder that isn't empty",
       [this](const FetchItem& item) { std::filesystem::create_directories(staged(item) / "x"); }, false, 1},
  };
  std::uint64_t seed = 130;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    installs->progress.finish_install(kServer);
    std::filesystem::remove_all(staging());
    std::filesystem::create_directories(staging());
    const FetchItem item = put_noise(3'000, ++seed);
    c.arrange(item);
    begin_downloading(item.size);

    EXPECT_EQ(download({item}), std::unexpected(InstallFailure::WriteFailed));
    EXPECT_EQ(std::filesystem::exists(download_file(item)), c.download_file_stays);
    EXPECT_EQ(store.count(path_of(item)).requests, c.requests);
  }
}

TEST_F(BuildDownloadsTest, no_grant_for_the_group_fails_every_download_with_the_sources_kind) {
  use_api(api.url("/lists"));
  answer_with_grants({});
  const FetchItem a = put_noise(1'000, 150);
  const FetchItem b = put_noise(1'000, 151);
  begin_downloading({a, b});
  const std::size_t fetches_before = api.list_requests();

  EXPECT_EQ(download({a, b}), std::unexpected(InstallFailure::NoPermission));
  // The failure, once held, answers the second download without a fetch.
  EXPECT_EQ(api.list_requests() - fetches_before, 1U);
  EXPECT_EQ(store.total_requests(), 0U);
}

}  // namespace
}  // namespace tarrow
