#include "core/install/install_job.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <csignal>
#include <fstream>
#include <map>

#include "core/install/file_digest.hpp"
#include "core/install/installed_record.hpp"
#include "core/play/play_state.hpp"
#include "core/shell/codec.hpp"
#include "store_fixture.hpp"

namespace tarrow {
namespace {

using namespace install_testing;
namespace fs = std::filesystem;

// A build's files: path and content, in manifest order.
using Files = std::vector<std::pair<std::string, std::string>>;
using Tree = std::map<std::string, std::string>;

constexpr std::size_t kCap = 4'194'304;

std::string digest_of(std::string_view bytes) { return hex_digest_text(sha256(bytes)); }

void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

Tree tree_of(const Files& files) { return {files.begin(), files.end()}; }

// Every regular file below `folder` with its content.
Tree files_in(const fs::path& folder) {
  Tree tree;
  if (!fs::is_directory(folder)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file())
      tree[entry.path().lexically_relative(folder).generic_string()] = read_text(entry.path());
  }
  return tree;
}

std::uint64_t modified_of(const fs::path& path) {
  const auto since_1970 = std::chrono::file_clock::to_sys(fs::last_write_time(path)).time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_1970).count());
}

std::map<std::string, std::uint64_t> mtimes_in(const fs::path& folder) {
  std::map<std::string, std::uint64_t> mtimes;
  for (const auto& [path, content] : files_in(folder)) mtimes[path] = modified_of(folder / path);
  return mtimes;
}

// The short name of the phase an installs row shows; "gone" without a row.
std::string phase_of(const nlohmann::json& servers) {
  if (!servers.contains(kServer)) return "gone";
  const auto& row = servers[std::string(kServer)];
  if (row["kind"] == "failed") return "failed";
  const std::string note = row["note"];
  if (note == "Getting the build's file list") return "file list";
  if (note.starts_with("Checking the files · ")) return "checking";
  if (note == "Downloaded. It goes in once the game running from this folder closes.") return "waiting";
  if (note == "Putting the files in place") return "placing";
  return "downloading";
}

// One install job after another over the store, as Play and repair start them.
class InstallJobTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    app->state().installs = installs;
    play = std::make_shared<PlayState>(*app, PlayStateParts{});
    app->state().play = play;
    installs->game_check_interval = 5ms;
  }

  [[nodiscard]] fs::path servers() const { return folder.path() / "servers"; }
  [[nodiscard]] fs::path client() const { return servers() / "alpha"; }
  [[nodiscard]] fs::path staging() const { return servers() / "alpha.download"; }
  [[nodiscard]] fs::path record() const { return servers() / "alpha.installed.json"; }

  static std::string manifest_document(std::uint64_t number, const Files& files, std::uint32_t contract = 1) {
    std::string entries;
    for (const auto& [path, content] : files) {
      if (!entries.empty()) entries += ',';
      entries += fmt::format(R"({{"path":"{}","size":{},"sha256":"{}"}})", path, content.size(), digest_of(content));
    }
    return fmt::format(R"({{"format":1,"build":"{}","launcher_contract":{},"files":[{}]}})", number, contract, entries);
  }

  // The launcher API lists `build` as the server's running one, with or
  // without a grant for the group.
  void answer_list(const Build& build, bool with_grant = true) {
    ListedServer server = good_server(std::string(kServer), ++sequence_);
    server.running = ListBuild{build.number, build.manifest, build.manifest_sha256};
    std::vector<nlohmann::ordered_json> grants;
    if (with_grant) grants.push_back(store.grant(kGroup));
    answer_with({signed_list(server)}, {}, std::move(grants));
  }
  // ... and the servers state holds that answer.
  void list_build(const Build& build, bool with_grant = true) {
    answer_list(build, with_grant);
    hold_grant();
  }

  // Stores `document` as the build's manifest and lists it, by default under
  // its own path and digest.
  Build publish_document(std::uint64_t number, std::string document, std::optional<std::string> listed_digest = {}) {
    const std::string digest = listed_digest.value_or(digest_of(document));
    const Build build{number, store.put_manifest(kGroup, number, std::move(document)), digest};
    list_build(build);
    return build;
  }

  Build publish(std::uint64_t number, const Files& files) {
    for (const auto& [path, content] : files) (void)store.put_file(kGroup, content);
    return publish_document(number, manifest_document(number, files));
  }

  [[nodiscard]] InstallContext context(bool repair = false) {
    auto made = server_install_context(app->state(), kServer, repair);
    EXPECT_TRUE(made);
    return made.value_or(InstallContext{});
  }
  std::future<InstallOutcome> start_install(bool repair = false) {
    return asio::co_spawn(app->runtime().executor(), install_build(*app, context(repair)), asio::use_future);
  }
  InstallOutcome install(bool repair = false) { return start_install(repair).get(); }
  InstallOutcome install(InstallContext made) { return run_task(app->runtime(), install_build(*app, std::move(made))); }

  [[nodiscard]] std::size_t file_requests(std::string_view content) const {
    return store.count(store.file_path(kGroup, digest_of(content))).requests;
  }
  [[nodiscard]] std::size_t manifest_requests(std::uint64_t number) const {
    return store.count(store.manifest_path(kGroup, number)).requests;
  }

  [[nodiscard]] std::size_t installs_events() const { return app->payloads("installs").size(); }
  [[nodiscard]] std::size_t servers_events() const { return app->payloads(kServersEvent).size(); }
  // The alpha rows of the installs events from `from` on.
  [[nodiscard]] std::vector<nlohmann::json> rows(std::size_t from) const {
    std::vector<nlohmann::json> found;
    const auto events = app->json_events("installs");
    for (std::size_t i = from; i < events.size(); ++i) found.push_back(events[i]["view"]["servers"]);
    return found;
  }
  // The phases those rows went through, each once.
  [[nodiscard]] std::vector<std::string> phases(std::size_t from) const {
    std::vector<std::string> seen;
    for (const auto& servers : rows(from)) {
      const std::string phase = phase_of(servers);
      if (seen.empty() || seen.back() != phase) seen.push_back(phase);
    }
    return seen;
  }
  // The progress of the last Checking row from event `from` on; -1 without one.
  [[nodiscard]] double last_checking_progress(std::size_t from) const {
    double progress = -1;
    for (const auto& servers : rows(from)) {
      if (phase_of(servers) == "checking") progress = servers["alpha"]["progress"].get<double>();
    }
    return progress;
  }
  [[nodiscard]] std::vector<std::string> install_log() const { return app->log_messages_starting("install: "); }

  // The installed record as placing writes it, with the files' times on disk.
  [[nodiscard]] std::string expected_record(const Build& build, const Files& files) const {
    std::uint64_t size = 0;
    std::vector<std::string> stamps;
    for (const auto& [path, content] : files) {
      size += content.size();
      stamps.push_back(
          fmt::format("    {{\n      \"path\": \"{}\",\n      \"size\": {},\n      \"modified\": {}\n    }}", path,
                      content.size(), modified_of(client() / path)));
    }
    const std::string list = stamps.empty() ? "[]" : fmt::format("[\n{}\n  ]", fmt::join(stamps, ",\n"));
    return fmt::format("{{\n  \"manifestSha256\": \"{}\",\n  \"build\": \"{}\",\n  \"size\": {},\n  \"files\": {}\n}}",
                       build.manifest_sha256, build.number, size, list);
  }

  void wipe_data() {
    std::error_code ignored;
    fs::permissions(servers(), fs::perms::owner_all, ignored);
    fs::remove_all(servers(), ignored);
  }

  std::shared_ptr<PlayState> play;
  std::uint64_t sequence_ = 1;
};

const Files kBuild57 = {
    {"tarrow.exe", noise(200'000, 1)},
    {"data/a.bin", noise(300'000, 2)},
    {"data/empty", ""},
    {"data/copy-of-a.bin", noise(300'000, 2)},
};

TEST_F(InstallJobTest, a_fresh_install_shows_each_phase_and_leaves_the_build_and_its_record) {
  const Build build = publish(57, kBuild57);
  const std::size_t servers_before = servers_events();

  EXPECT_EQ(install(), InstallOutcome::Ready);

  EXPECT_EQ(phases(0), (std::vector<std::string>{"file list", "checking", "downloading", "placing", "gone"}));
  std::vector<double> progress;
  for (const auto& servers : rows(0)) {
    if (phase_of(servers) == "downloading") progress.push_back(servers["alpha"]["progress"].get<double>());
  }
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0.0);
  EXPECT_EQ(progress.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(rows(0).back(), nlohmann::json::object());

  EXPECT_EQ(files_in(client()), tree_of(kBuild57));
  // The two paths of one content came down once.
  EXPECT_EQ(file_requests(kBuild57[1].second), 1U);
  EXPECT_EQ(file_requests(kBuild57[0].second), 1U);
  EXPECT_EQ(read_text(record()), expected_record(build, kBuild57));
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_EQ(install_log(),
            (std::vector<std::string>{"install: installing to build 57 for alpha", "install: alpha holds build 57"}));
  EXPECT_GT(servers_events(), servers_before);
}

TEST_F(InstallJobTest, play_of_a_folder_matching_its_record_is_ready_without_a_request) {
  publish(57, kBuild57);
  ASSERT_EQ(install(), InstallOutcome::Ready);
  // A failure of an earlier install still shows.
  ASSERT_EQ(installs->progress.begin_install(kServer, 57, InstallMode::Check, {}), InstallClaim::claimed);
  installs->progress.fail_install(kServer, InstallFailure::Unreachable);
  const std::size_t requests = store.total_requests();
  const auto log = install_log();
  const std::size_t events = installs_events();
  const std::size_t servers_before = servers_events();

  EXPECT_EQ(install(), InstallOutcome::Ready);

  EXPECT_EQ(store.total_requests(), requests);
  EXPECT_EQ(install_log(), log);
  ASSERT_EQ(installs_events(), events + 1);
  EXPECT_EQ(rows(events).back(), nlohmann::json::object());
  EXPECT_EQ(servers_events(), servers_before + 1);
}

TEST_F(InstallJobTest, a_repair_of_a_current_folder_hashes_every_file_and_rewrites_nothing) {
  publish(57, kBuild57);
  ASSERT_EQ(install(), InstallOutcome::Ready);
  const auto mtimes = mtimes_in(client());
  const std::string record_text = read_text(record());
  const std::size_t requests = store.total_requests();
  const std::size_t events = installs_events();

  EXPECT_EQ(install(/*repair=*/true), InstallOutcome::Ready);

  EXPECT_EQ(phases(events), (std::vector<std::string>{"file list", "checking", "gone"}));
  const auto all = rows(events);
  const auto last_checking =
      std::find_if(all.rbegin(), all.rend(), [](const auto& s) { return phase_of(s) == "checking"; });
  ASSERT_NE(last_checking, all.rend());
  EXPECT_EQ((*last_checking)["alpha"]["note"], "Checking the files · 800 KB of 800 KB");
  // Only the manifest was asked for.
  EXPECT_EQ(store.total_requests(), requests + 1);
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_EQ(mtimes_in(client()), mtimes);
  EXPECT_EQ(read_text(record()), record_text);
  EXPECT_EQ(install_log(),
            (std::vector<std::string>{"install: installing to build 57 for alpha", "install: alpha holds build 57",
                                      "install: checking to build 57 for alpha", "install: alpha holds build 57"}));
}

struct ReuseCase {
  std::string name;
  std::function<void()> arrange;
  // Requests for the contents of tarrow.exe, data/a.bin and data/empty.
  std::vector<std::size_t> requests;
};

TEST_F(InstallJobTest, only_contents_not_already_correct_are_fetched) {
  const std::string& exe = kBuild57[0].second;
  const std::string& a = kBuild57[1].second;
  const std::vector<ReuseCase> cases = {
      {"a changed file of the right size in an installed folder",
       [&] {
         ASSERT_EQ(install(), InstallOutcome::Ready);
         write_bytes(client() / "tarrow.exe", noise(exe.size(), 99));
       },
       {1, 0, 0}},
      {"staged files of an earlier run: one intact, one damaged",
       [&] {
         write_bytes(staging() / digest_of(a), a);
         write_bytes(staging() / digest_of(exe), noise(exe.size(), 98));
       },
       {1, 0, 1}},
      {"a leftover staged file whose content is already in place",
       [&] {
         ASSERT_EQ(install(), InstallOutcome::Ready);
         write_bytes(client() / "tarrow.exe", noise(exe.size(), 97));
         write_bytes(staging() / digest_of(a), a);
       },
       {1, 0, 0}},
  };
  publish(57, kBuild57);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wipe_data();
    c.arrange();
    const std::vector<std::size_t> before = {file_requests(exe), file_requests(a), file_requests("")};
    const std::size_t events = installs_events();

    EXPECT_EQ(install(), InstallOutcome::Ready);

    // Every byte Checking counted is done before the downloads begin.
    EXPECT_EQ(last_checking_progress(events), 1.0);
    const std::vector<std::size_t> after = {file_requests(exe), file_requests(a), file_requests("")};
    for (std::size_t i = 0; i < after.size(); ++i) {
      EXPECT_EQ(after[i] - before[i], c.requests[i]) << kBuild57[i].first;
    }
    EXPECT_EQ(files_in(client()), tree_of(kBuild57));
    EXPECT_FALSE(fs::exists(staging()));
  }
}

// Opens each pipe in `folder` at both ends and closes it again, so an open
// that waits on one goes on; writes to a pipe left without a reader then fail
// instead of raising SIGPIPE.
void unstick_pipes(const fs::path& folder) {
  std::signal(SIGPIPE, SIG_IGN);
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    if (!entry.is_fifo(ignored)) continue;
    const int fd = ::open(entry.path().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    char drained[4096];
    while (::read(fd, drained, sizeof drained) > 0) {
    }
    ::close(fd);
  }
}

struct PlantedCase {
  std::string name;
  // The staging name's suffix after the digest: ".zst.part", ".part" or none.
  std::string suffix;
  std::function<void(const fs::path& name, const fs::path& outside)> plant;
  // Whether the planted name leads to the outside file's content, the right one.
  bool outside_holds_the_content = false;
};

TEST_F(InstallJobTest, entries_planted_in_the_staging_folder_are_neither_followed_nor_waited_on) {
  const Files build = {{"tarrow.exe", noise(5'000, 40)}};
  const std::string& content = build[0].second;
  const auto link = [](const fs::path& name, const fs::path& outside) { fs::create_symlink(outside, name); };
  const auto pipe = [](const fs::path& name, const fs::path&) { ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0); };
  const std::vector<PlantedCase> cases = {
      {"a link at the download file to a file outside", ".zst.part", link},
      {"a link at the unpacked file to a file outside", ".part", link},
      {"a second name of a file outside at the download file", ".zst.part",
       [](const fs::path& name, const fs::path& outside) { fs::create_hard_link(outside, name); }},
      {"a pipe at the download file", ".zst.part", pipe},
      {"a pipe at the unpacked file", ".part", pipe},
      {"a link at the staged file to a file outside with the right content", "", link, true},
      {"a pipe at the staged file", "", pipe},
      {"a folder at the staged file", "",
       [](const fs::path& name, const fs::path&) { write_bytes(name / "inside", "x"); }},
  };
  publish(57, build);
  const TempFolder elsewhere;
  const fs::path outside = elsewhere.path() / "outside.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wipe_data();
    const std::string outside_content = c.outside_holds_the_content ? content : "not the launcher's";
    write_bytes(outside, outside_content);
    fs::create_directories(staging());
    c.plant(staging() / (digest_of(content) + c.suffix), outside);
    const std::size_t requests = file_requests(content);

    auto outcome = start_install();
    const bool ended = outcome.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the install waits on a pipe";
    while (outcome.wait_for(50ms) != std::future_status::ready) unstick_pipes(staging());
    EXPECT_EQ(outcome.get(), InstallOutcome::Ready);

    // By digest: a failure would print the whole file.
    EXPECT_EQ(digest_of(read_text(outside)), digest_of(outside_content)) << "the file outside was written";
    EXPECT_FALSE(fs::is_symlink(client() / "tarrow.exe"));
    EXPECT_EQ(digest_of(read_text(client() / "tarrow.exe")), digest_of(content));
    // Nothing at the staged name counted as staged: the content came down.
    EXPECT_EQ(file_requests(content) - requests, 1U);
  }
}

TEST_F(InstallJobTest, a_new_build_updates_the_folder_and_removes_unlisted_files) {
  publish(57, {{"tarrow.exe", noise(1'000, 1)}, {"old/gone.dat", "old"}, {"kept.dat", "same"}});
  ASSERT_EQ(install(), InstallOutcome::Ready);
  write_bytes(client() / "notes.txt", "mine");
  const Files build58 = {{"tarrow.exe", noise(1'000, 3)}, {"kept.dat", "same"}, {"new/added.dat", "added"}};
  const Build build = publish(58, build58);

  EXPECT_EQ(install(), InstallOutcome::Ready);

  EXPECT_EQ(files_in(client()), tree_of(build58));
  EXPECT_FALSE(fs::exists(client() / "old"));
  EXPECT_EQ(file_requests("same"), 1U);
  EXPECT_EQ(read_text(record()), expected_record(build, build58));
  EXPECT_EQ(install_log().at(2), "install: updating to build 58 for alpha");
}

TEST_F(InstallJobTest, a_second_install_while_the_first_downloads_is_busy) {
  // One file only, so nothing moves while its download is held.
  const Files build = {{"tarrow.exe", noise(1'000, 5)}};
  publish(57, build);
  const std::string held = store.file_path(kGroup, digest_of(build[0].second));
  store.set_rule(held, StoreRule{.hold = true});
  auto first = start_install();
  ASSERT_TRUE(eventually([&] { return store.count(held).requests == 1; }));
  const InstallEntries entries = installs->progress.entries();
  ASSERT_TRUE(std::holds_alternative<DownloadingPhase>(entries.at("alpha").phase));
  const std::size_t events = installs_events();
  const std::size_t servers_before = servers_events();

  EXPECT_EQ(install(), InstallOutcome::Busy);

  EXPECT_EQ(installs->progress.entries(), entries);
  EXPECT_EQ(installs_events(), events);
  EXPECT_EQ(install_log(), std::vector<std::string>{"install: installing to build 57 for alpha"});
  EXPECT_EQ(servers_events(), servers_before + 1);
  store.release(held);
  EXPECT_EQ(first.get(), InstallOutcome::Ready);
  EXPECT_EQ(files_in(client()), tree_of(build));
}

struct ManifestCase {
  std::string name;
  std::function<void(std::uint64_t number)> arrange;
  std::optional<InstallFailure> kind;  // none: the build went in
  std::size_t requests;
  // The manifest path the context carries in place of the listed one, which
  // the list check would have refused.
  std::optional<std::string> context_path = std::nullopt;
};

TEST_F(InstallJobTest, the_manifest_answer_decides_the_outcome) {
  // A usable manifest of exactly `size` bytes: white space may follow it.
  const auto padded = [](std::uint64_t number, std::size_t size) {
    std::string document = manifest_document(number, {});
    document.resize(size, ' ');
    return document;
  };
  const auto refused_then = [this](std::uint64_t number, int status) {
    // Nothing stored under the path: the request after the fresh grant gets 404.
    list_build({number, fmt::format("clients/{}/{}/manifest.json", kGroup, number), hex_digest('a')});
    store.set_rule(store.manifest_path(kGroup, number), StoreRule{.status = status, .times = 1});
  };
  const std::vector<ManifestCase> cases = {
      {"exactly 4 MiB, length stated", [&](auto n) { publish_document(n, padded(n, kCap)); }, std::nullopt, 1},
      {"exactly 4 MiB, length unstated",
       [&](auto n) {
         publish_document(n, padded(n, kCap));
         store.set_rule(store.manifest_path(kGroup, n), StoreRule{.unstated_length = true});
       },
       std::nullopt, 1},
      {"one byte over 4 MiB, length stated", [&](auto n) { publish_document(n, padded(n, kCap + 1)); },
       InstallFailure::ManifestDigest, 1},
      {"one byte over 4 MiB, length unstated",
       [&](auto n) {
         publish_document(n, padded(n, kCap + 1));
         store.set_rule(store.manifest_path(kGroup, n), StoreRule{.unstated_length = true});
       },
       InstallFailure::ManifestDigest, 1},
      {"the last success status, 299",
       [&](auto n) {
         publish_document(n, padded(n, 100));
         store.set_rule(store.manifest_path(kGroup, n), StoreRule{.success_status = 299});
       },
       std::nullopt, 1},
      {"300, the first status past success",
       [&](auto n) {
         publish_document(n, padded(n, 100));
         store.set_rule(store.manifest_path(kGroup, n), StoreRule{.status = 300});
       },
       InstallFailure::Unreachable, 1},
      {"403, a fresh grant, then 404", [&](auto n) { refused_then(n, 403); }, InstallFailure::FileRefused, 2},
      {"404, a fresh grant, then 404", [&](auto n) { refused_then(n, 404); }, InstallFailure::FileRefused, 2},
      {"403, then no grant for the group",
       [&](auto n) {
         const Build build = publish_document(n, padded(n, 100));
         store.set_rule(store.manifest_path(kGroup, n), StoreRule{.status = 403});
         answer_list(build, false);
       },
       InstallFailure::NoPermission, 1},
      {"500",
       [&](auto n) {
         publish_document(n, padded(n, 100));
         store.set_rule(store.manifest_path(kGroup, n), StoreRule{.status = 500});
       },
       InstallFailure::Unreachable, 1},
      {"429",
       [&](auto n) {
         publish_document(n, padded(n, 100));
         store.set_rule(store.manifest_path(kGroup, n), StoreRule{.status = 429});
       },
       InstallFailure::Unreachable, 1},
      {"the body breaks off",
       [&](auto n) {
         publish_document(n, padded(n, 1'000));
         store.set_rule(store.manifest_path(kGroup, n), StoreRule{.cut_after = 500});
       },
       InstallFailure::Unreachable, 1},
      {"a digest other than the listed one",
       [&](auto n) { publish_document(n, manifest_document(n, {}), hex_digest('b')); }, InstallFailure::ManifestDigest,
       1},
      {"a damaged document", [&](auto n) { publish_document(n, R"({"format":1)"); }, InstallFailure::ManifestDamaged,
       1},
      {"a newer launcher contract", [&](auto n) { publish_document(n, manifest_document(n, {}, 2)); },
       InstallFailure::NewerContract, 1},
      {"a path outside the group's folder", [&](auto n) { publish_document(n, manifest_document(n, {})); },
       InstallFailure::ManifestDigest, 0, "clients/na/{}/manifest.json"},
      {"a path in a group whose name only begins like it",
       [&](auto n) { publish_document(n, manifest_document(n, {})); }, InstallFailure::ManifestDigest, 0,
       "clients/eux/{}/manifest.json"},
  };
  std::uint64_t number = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++number;
    store.clear_rules();
    c.arrange(number);
    InstallContext made = context();
    if (c.context_path) made.build.manifest = fmt::format(fmt::runtime(*c.context_path), number);

    const InstallOutcome outcome = install(std::move(made));

    EXPECT_EQ(outcome, c.kind ? InstallOutcome::Failed : InstallOutcome::Ready);
    EXPECT_EQ(manifest_requests(number), c.requests);
    const auto entries = installs->progress.entries();
    if (c.kind) {
      ASSERT_TRUE(entries.contains("alpha"));
      EXPECT_EQ(entries.at("alpha").phase, InstallPhase(FailedPhase{*c.kind}));
    } else {
      EXPECT_FALSE(entries.contains("alpha"));
      EXPECT_EQ(read_installed_record(record())->build, std::to_string(number));
    }
  }
}

struct FailureCase {
  std::string name;
  std::function<void()> sabotage;
  InstallFailure kind;
  std::string log_line;
  std::string problem;
  bool needs_permissions = false;  // root writes into read-only folders
};

TEST_F(InstallJobTest, a_failure_is_logged_and_shown_and_leaves_the_folder_as_it_was) {
  const Files build58 = {{"tarrow.exe", noise(2'000, 7)}, {"data/new.bin", noise(3'000, 8)}};
  const std::string new_file = store.file_path(kGroup, digest_of(build58[1].second));
  const std::vector<FailureCase> cases = {
      {"no grant for the group", [&] { list_build(context().build, false); }, InstallFailure::NoPermission,
       "install: no download permission for the server's group",
       "The launcher wasn't given permission to download the game. Try again in a few minutes, or sign out and sign "
       "in again."},
      {"the store answers 503", [&] { store.set_rule(store.manifest_path(kGroup, 58), StoreRule{.status = 503}); },
       InstallFailure::Unreachable, "install: couldn't reach the store or the launcher API",
       "Couldn't reach the download. Check your connection, then press Play again."},
      {"a manifest that isn't the listed one",
       [&] { publish_document(58, manifest_document(58, build58), hex_digest('b')); }, InstallFailure::ManifestDigest,
       "install: the manifest's digest isn't the signed list's",
       "The build's file list doesn't match the signed server list, so the launcher won't use it. Tell the Tarrow "
       "team."},
      {"a damaged manifest", [&] { publish_document(58, "[]"); }, InstallFailure::ManifestDamaged,
       "install: the manifest is damaged",
       "The build's file list is damaged, so the launcher won't use it. Tell the Tarrow team."},
      {"a newer contract", [&] { publish_document(58, manifest_document(58, build58, 9)); },
       InstallFailure::NewerContract, "install: the build needs a newer launcher contract",
       "This build needs a newer launcher. Update the launcher, then press Play again."},
      {"a file the store doesn't have", [&] { store.set_rule(new_file, StoreRule{.status = 404}); },
       InstallFailure::FileRefused, "install: the store refused a file the manifest names",
       "A file of this build is missing from the download. Tell the Tarrow team."},
      {"a path segment no file system holds",
       [&] {
         Files long_named = build58;
         long_named.emplace_back(std::string(300, 'n') + "/x.bin", "long");
         for (const auto& [path, content] : long_named) (void)store.put_file(kGroup, content);
         publish_document(58, manifest_document(58, long_named));
       },
       InstallFailure::ManifestDamaged, "install: the manifest is damaged",
       "The build's file list is damaged, so the launcher won't use it. Tell the Tarrow team."},
      {"a file that doesn't unpack", [&] { store.set_rule(new_file, StoreRule{.body = std::string("not zstd")}); },
       InstallFailure::FileMismatch, "install: a fetched file didn't match the manifest",
       "A downloaded file didn't match the build's file list, so the launcher threw it away. Press Play to try "
       "again; if it keeps happening, tell the Tarrow team."},
      {"a file where the staging folder goes", [&] { write_bytes(staging(), "in the way"); },
       InstallFailure::WriteFailed, "install: couldn't write the client folder",
       "The launcher couldn't write the game's files. Check that the disk has room, then try again."},
      {"a read-only servers folder", [&] { fs::permissions(servers(), fs::perms::owner_read | fs::perms::owner_exec); },
       InstallFailure::WriteFailed, "install: couldn't write the client folder",
       "The launcher couldn't write the game's files. Check that the disk has room, then try again.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_permissions && ::geteuid() == 0) continue;
    wipe_data();
    store.clear_rules();
    publish(57, kBuild57);
    ASSERT_EQ(install(), InstallOutcome::Ready);
    const Tree installed = files_in(client());
    const auto mtimes = mtimes_in(client());
    const std::string record_text = read_text(record());
    publish(58, build58);
    c.sabotage();
    const std::size_t events = installs_events();

    EXPECT_EQ(install(), InstallOutcome::Failed);

    EXPECT_EQ(install_log().back(), c.log_line);
    EXPECT_EQ(installs->progress.entries().at("alpha").phase, InstallPhase(FailedPhase{c.kind}));
    ASSERT_GT(installs_events(), events);
    EXPECT_EQ(rows(events).back(), nlohmann::json({{"alpha", {{"kind", "failed"}, {"problem", c.problem}}}}));
    EXPECT_EQ(files_in(client()), installed);
    EXPECT_EQ(mtimes_in(client()), mtimes);
    EXPECT_EQ(read_text(record()), record_text);

    // Once the store and the disk are well again, the next install goes in.
    fs::permissions(servers(), fs::perms::owner_all);
    if (fs::is_regular_file(staging())) fs::remove(staging());
    store.clear_rules();
    publish(58, build58);
    EXPECT_EQ(install(), InstallOutcome::Ready);
    EXPECT_EQ(files_in(client()), tree_of(build58));
  }
}

struct LinkedCase {
  std::string name;
  bool repair;
  bool keep_record;
};

TEST_F(InstallJobTest, a_folder_of_the_client_moved_elsewhere_and_linked_back_is_made_real_again) {
  const fs::path moved = folder.path() / "other-disk/data";
  const std::vector<LinkedCase> cases = {
      {"a repair with the record in place", true, true},
      {"a play without a record", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wipe_data();
    fs::remove_all(moved);
    const Build build = publish(57, kBuild57);
    ASSERT_EQ(install(), InstallOutcome::Ready);
    fs::create_directories(moved.parent_path());
    fs::rename(client() / "data", moved);
    fs::create_directory_symlink(moved, client() / "data");
    if (!c.keep_record) fs::remove(record());
    const Tree behind = files_in(moved);
    const auto behind_mtimes = mtimes_in(moved);

    EXPECT_EQ(install(c.repair), InstallOutcome::Ready);

    EXPECT_EQ(install_log().back(), "install: alpha holds build 57");
    EXPECT_FALSE(fs::is_symlink(client() / "data"));
    EXPECT_TRUE(fs::is_directory(client() / "data"));
    EXPECT_EQ(files_in(client()), tree_of(kBuild57));
    EXPECT_EQ(read_text(record()), expected_record(build, kBuild57));
    EXPECT_EQ(files_in(moved), behind);
    EXPECT_EQ(mtimes_in(moved), behind_mtimes);
  }
}

TEST_F(InstallJobTest, a_client_folder_that_is_a_link_installs_and_repairs_behind_it) {
  const fs::path elsewhere = folder.path() / "other-disk/alpha";
  fs::create_directories(elsewhere);
  fs::create_directories(servers());
  fs::create_directory_symlink(elsewhere, client());
  write_bytes(elsewhere / "notes.txt", "unlisted");
  const Build build = publish(57, kBuild57);

  ASSERT_EQ(install(), InstallOutcome::Ready);

  EXPECT_TRUE(fs::is_symlink(client()));
  EXPECT_EQ(files_in(elsewhere), tree_of(kBuild57));
  EXPECT_EQ(read_text(record()), expected_record(build, kBuild57));

  // A repair of the current folder rewrites nothing; one of a damaged file mends it.
  const auto mtimes = mtimes_in(elsewhere);
  const std::size_t requests = store.total_requests();
  EXPECT_EQ(install(/*repair=*/true), InstallOutcome::Ready);
  EXPECT_EQ(mtimes_in(elsewhere), mtimes);
  EXPECT_EQ(store.total_requests(), requests + 1);
  write_bytes(elsewhere / "data/a.bin", noise(kBuild57[1].second.size(), 77));
  EXPECT_EQ(install(/*repair=*/true), InstallOutcome::Ready);
  EXPECT_TRUE(fs::is_symlink(client()));
  EXPECT_EQ(files_in(elsewhere), tree_of(kBuild57));
  EXPECT_EQ(read_text(record()), expected_record(build, kBuild57));
  EXPECT_EQ(install_log().back(), "install: alpha holds build 57");
}

TEST_F(InstallJobTest, a_game_running_from_the_folder_holds_placing_back_until_it_ends) {
  publish(57, kBuild57);
  play->lock_play_state()->games["alpha"] = 1;
  auto outcome = start_install();
  ASSERT_TRUE(eventually([&] {
    const auto entries = installs->progress.entries();
    return entries.contains("alpha") && std::holds_alternative<WaitingForGamePhase>(entries.at("alpha").phase);
  }));
  // It stays waiting while the game runs, over many looks.
  const auto looks_later = std::chrono::steady_clock::now() + 20 * installs->game_check_interval;
  ASSERT_TRUE(eventually([&] { return std::chrono::steady_clock::now() > looks_later; }));
  EXPECT_TRUE(std::holds_alternative<WaitingForGamePhase>(installs->progress.entries().at("alpha").phase));
  EXPECT_TRUE(files_in(client()).empty());

  play->lock_play_state()->games.erase("alpha");
  EXPECT_EQ(outcome.get(), InstallOutcome::Ready);

  EXPECT_EQ(phases(0),
            (std::vector<std::string>{"file list", "checking", "downloading", "waiting", "placing", "gone"}));
  std::size_t waiting_events = 0;
  for (const auto& servers : rows(0)) {
    if (phase_of(servers) != "waiting") continue;
    ++waiting_events;
    EXPECT_EQ(servers["alpha"],
              nlohmann::json::parse(R"({"kind":"working","title":"Waiting for the game to close",)"
                                    R"("note":"Downloaded. It goes in once the game running from this folder )"
                                    R"(closes.","progress":1,"button":"Installing"})"));
  }
  EXPECT_EQ(waiting_events, 1U);
  EXPECT_EQ(files_in(client()), tree_of(kBuild57));
}

TEST_F(InstallJobTest, an_empty_build_without_a_record_checks_and_downloads_nothing_then_places) {
  write_bytes(client() / "notes.txt", "left from before");
  const Build build = publish(57, {});

  EXPECT_EQ(install(), InstallOutcome::Ready);

  EXPECT_EQ(phases(0), (std::vector<std::string>{"file list", "checking", "downloading", "placing", "gone"}));
  for (const auto& servers : rows(0)) {
    const std::string phase = phase_of(servers);
    if (phase == "checking") {
      EXPECT_EQ(servers["alpha"]["note"], "Checking the files · 0 B of 0 B");
      EXPECT_EQ(servers["alpha"]["progress"], 1);
    }
    if (phase == "downloading") {
      EXPECT_EQ(servers["alpha"]["note"], "0 B of 0 B");
      EXPECT_EQ(servers["alpha"]["progress"], 1);
    }
  }
  EXPECT_TRUE(fs::is_directory(client()));
  EXPECT_TRUE(files_in(client()).empty());
  EXPECT_EQ(read_text(record()), expected_record(build, {}));
}

}  // namespace
}  // namespace tarrow
