// Installs of the real launcher from our loopback download store: `repair`
// installs, checks, mends and updates a server's client folder, with its
// progress in "installs" events, its installed record and the servers view's
// client row; a store that fails shows its problem and the next repair mends it.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/shell/byte_size.hpp"
#include "end_to_end/install/installs_fixture.hpp"

namespace tarrow {
namespace {

TEST_F(InstallsThroughTheLauncher, repair_installs_checks_mends_and_updates_the_client_folder) {
  const auto build_1043 = dev::demo_build_files(1043);
  const auto build_1044 = dev::demo_build_files(1044);
  const dev::ListBuild listed_1043 = *sorrel().running;
  const dev::ListBuild listed_1044 = *sorrel().next;
  start_and_sign_in();
  keep_installs_events();
  EXPECT_EQ((*sorrel_row())["client"]["text"], "No client installed");

  // A first install. One file pauses part way, so that the bar is seen
  // between empty and full: the throttle sends nothing in the pause, and
  // the first chunk after it comes more than 100 ms after the last event.
  const std::string paused = store.file_path(kStaging, digest_of(build_1043.at(2).content));
  store.set_rule(paused, {.pause_after = std::size_t{1024} * 1024});
  repair();
  ASSERT_TRUE(eventually([&] { return store.count(paused).bytes >= 1024 * 1024; }));
  ASSERT_TRUE(eventually([&] {
    const auto steps = install_steps();
    return !steps.empty() && steps.back().phase == "Downloading";
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  store.release(paused);
  ASSERT_TRUE(wait_for_log("install: tarrow-sorrel holds build 1043"));
  EXPECT_EQ(log_count("install: installing to build 1043 for tarrow-sorrel"), 1u);

  std::vector<InstallStep> steps;
  ASSERT_TRUE(eventually([&] {
    steps = install_steps();
    return !steps.empty() && steps.back().phase == "none";
  }));
  EXPECT_EQ(phases_of(steps), (std::vector<std::string>{"FileList", "Checking", "Downloading", "Placing", "none"}));
  double last_progress = -1;
  bool seen_between = false;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i > 0) {
      EXPECT_GT(steps[i].revision, steps[i - 1].revision);
    }
    if (steps[i].phase != "Downloading") continue;
    const auto& row = steps[i].row;
    EXPECT_EQ(row["title"], "Installing build 1043");
    EXPECT_EQ(row["button"], "Installing");
    const double progress = row["progress"].get<double>();
    EXPECT_GE(progress, last_progress) << row;
    seen_between = seen_between || (progress > 0 && progress < 1);
    last_progress = progress;
  }
  EXPECT_TRUE(seen_between) << "no event showed the download part way";
  EXPECT_EQ(last_progress, 1.0);

  // The folder holds exactly the build, the program runnable, the record whole.
  EXPECT_EQ(files_in(client_folder()), files_of(build_1043));
  for (const auto& file : build_1043) {
    EXPECT_EQ(mode_of(client_folder() / file.path), file.path == "tarrow.exe" ? 0755U : 0644U) << file.path;
  }
  EXPECT_FALSE(std::filesystem::exists(staging_folder()));
  const std::string record_1043 = read_text(record_file());
  EXPECT_EQ(record_1043, expected_record(listed_1043, build_1043, client_folder()));
  const nlohmann::json client_row = {{"text", "Client folder \u00b7 " + format_byte_size(size_of(build_1043))},
                                     {"openFolder", "Open folder"},
                                     {"repair", "Repair"}};
  EXPECT_TRUE(eventually([&] { return (*sorrel_row())["client"] == client_row; })) << (*sorrel_row())["client"];
  store.clear_rules();

  // A second repair hashes every file and fetches nothing.
  auto fetched_before = file_requests(build_1043);
  EXPECT_EQ(fetched_before.size(), build_1043.size() - 1) << "two paths share one content";
  for (const auto& [digest, requests] : fetched_before) EXPECT_EQ(requests, 1u) << digest;
  forget_installs_events();
  repair();
  ASSERT_TRUE(wait_for_log("install: tarrow-sorrel holds build 1043", 2));
  EXPECT_EQ(log_count("install: checking to build 1043 for tarrow-sorrel"), 1u);
  EXPECT_EQ(file_requests(build_1043), fetched_before);
  EXPECT_EQ(manifest_requests(1043), 2u);
  ASSERT_TRUE(eventually([&] { return !install_steps().empty() && install_steps().back().phase == "none"; }));
  steps = install_steps();
  EXPECT_EQ(phases_of(steps), (std::vector<std::string>{"FileList", "Checking", "none"}));
  const std::string all = format_byte_size(size_of(build_1043));
  ASSERT_GE(steps.size(), 3u);
  EXPECT_EQ(steps[steps.size() - 2].row["note"], "Checking the files \u00b7 " + all + " of " + all);
  EXPECT_EQ(steps[steps.size() - 2].row["title"], "Checking build 1043");
  EXPECT_EQ(read_text(record_file()), record_1043) << "a folder found correct is not rewritten";

  // A file changed on disk, its size kept, is fetched alone.
  const std::filesystem::path changed = client_folder() / "config/defaults.ini";
  std::string damaged = read_text(changed);
  damaged.replace(damaged.rfind("en"), 2, "fr");
  std::ofstream(changed, std::ios::binary | std::ios::trunc) << damaged;
  repair();
  ASSERT_TRUE(wait_for_log("install: tarrow-sorrel holds build 1043", 3));
  auto fetched_after = file_requests(build_1043);
  ++fetched_before.at(digest_of(build_1043.at(1).content));
  EXPECT_EQ(fetched_after, fetched_before);
  EXPECT_EQ(files_in(client_folder()), files_of(build_1043));
  EXPECT_EQ(read_text(record_file()), expected_record(listed_1043, build_1043, client_folder()));

  // A new build on the list: only its new contents come, and the file it
  // no longer has goes.
  list_sorrel_build(listed_1044);
  const auto fetched_for_1043 = file_requests(build_1043);
  repair();
  ASSERT_TRUE(wait_for_log("install: tarrow-sorrel holds build 1044"));
  EXPECT_EQ(log_count("install: updating to build 1044 for tarrow-sorrel"), 1u);
  EXPECT_EQ(files_in(client_folder()), files_of(build_1044));
  EXPECT_FALSE(std::filesystem::exists(client_folder() / "data/sounds/old-theme.bank"));
  EXPECT_EQ(read_text(record_file()), expected_record(listed_1044, build_1044, client_folder()));
  EXPECT_EQ(mode_of(client_folder() / "tarrow.exe"), 0755U);
  for (const auto& [digest, requests] : file_requests(build_1044)) {
    const auto before = fetched_for_1043.find(digest);
    EXPECT_EQ(requests, before == fetched_for_1043.end() ? 1u : before->second) << digest;
  }
  EXPECT_TRUE(eventually([&] {
    return (*sorrel_row())["client"]["text"] == "Client folder \u00b7 " + format_byte_size(size_of(build_1044));
  }));

  // A headless launcher records the folder it would open.
  EXPECT_EQ(driver->invoke("open_folder", {{"server", kSorrel}}), nlohmann::json::array({"ok", "null"}));
  EXPECT_TRUE(eventually([&] {
    const auto lines = lines_of(opened_pages());
    return !lines.empty() && lines.back() == client_folder().string();
  })) << read_text(opened_pages());
  stop_launcher();
}

// A store as slow as run-dev.sh makes it: the install takes some seconds, and
// its note shows the speed and the time left once a second has passed.
TEST_F(InstallsThroughTheLauncher, a_paced_store_shows_the_speed_and_the_time_left) {
  store.set_rate(std::uint64_t{6} * 1024 * 1024);
  start_and_sign_in();
  keep_installs_events();
  repair();
  ASSERT_TRUE(wait_for_log("install: tarrow-sorrel holds build 1043"));
  ASSERT_TRUE(eventually([&] { return !install_steps().empty() && install_steps().back().phase == "none"; }));
  bool seen_speed = false;
  for (const auto& step : install_steps()) {
    if (step.phase != "Downloading") continue;
    const std::string note = step.row["note"];
    seen_speed = seen_speed || (note.find("/s \u00b7 ") != std::string::npos && note.ends_with(" left"));
  }
  EXPECT_TRUE(seen_speed) << "no note showed the speed and the time left";
}

TEST_F(InstallsThroughTheLauncher, a_failing_store_shows_its_problem_and_the_next_repair_installs) {
  const auto build = dev::demo_build_files(1043);
  start_and_sign_in();
  const std::string faulty = store.file_path(kStaging, digest_of(build.at(2).content));
  constexpr std::string_view kUnreachable =
      "Couldn't reach the download. Check your connection, then press Play again.";
  struct Case {
    std::string name;
    dev::StoreRule rule;
    std::string problem;
    std::string log_line;
  };
  const std::vector<Case> cases = {
      {"a store that answers 500",
       {.status = 500},
       std::string(kUnreachable),
       "install: couldn't reach the store or the launcher API"},
      {"a body cut short",
       {.cut_after = std::size_t{64} * 1024},
       std::string(kUnreachable),
       "install: couldn't reach the store or the launcher API"},
      {"a wrong file",
       {.body = dev::zstd_compress("not the file the manifest names")},
       "A downloaded file didn't match the build's file list, so the launcher threw it away. Press Play to try again; "
       "if it keeps happening, tell the Tarrow team.",
       "install: a fetched file didn't match the manifest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store.set_rule(faulty, c.rule);
    const std::size_t logged = log_count(c.log_line);
    repair();
    ASSERT_TRUE(wait_for_log(c.log_line, logged + 1));
    nlohmann::json view;
    EXPECT_TRUE(eventually([&] {
      view = driver->view("installs_view");
      return view.is_object() && view["view"]["servers"].contains(kSorrel);
    }));
    EXPECT_EQ(view["view"]["servers"][std::string(kSorrel)],
              (nlohmann::json{{"kind", "failed"}, {"problem", c.problem}}));
    EXPECT_FALSE(std::filesystem::exists(client_folder()));
    EXPECT_FALSE(std::filesystem::exists(record_file()));
    store.clear_rules();
  }

  repair();
  ASSERT_TRUE(wait_for_log("install: tarrow-sorrel holds build 1043"));
  EXPECT_EQ(files_in(client_folder()), files_of(build));
  EXPECT_TRUE(eventually([&] {
    const auto view = driver->view("installs_view");
    return view.is_object() && view["view"]["servers"].empty();
  }));
  stop_launcher();
}

}  // namespace
}  // namespace tarrow
