// The real launcher killed in the middle of an install: the client folder
// keeps what it had until placing, and the next install after a restart
// reuses what was accepted, checked by its digest, and fetches only the rest.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "end_to_end/install/installs_fixture.hpp"

namespace tarrow {
namespace {

// A build of many small files, so that placing takes long enough to be
// caught: the same paths in every build, each build's own contents.
std::vector<dev::BuildFile> many_files(std::uint64_t number) {
  std::vector<dev::BuildFile> files;
  files.push_back({"tarrow.exe", fmt::format("#!/bin/sh\necho build {}\n", number)});
  for (int i = 0; i < 1000; ++i) {
    std::string content;
    while (content.size() < 1024) content += fmt::format("build {} file {} ", number, i);
    files.push_back({fmt::format("pack/{:02}/part-{:04}.dat", i % 30, i), content});
  }
  return files;
}

TEST_F(InstallsThroughTheLauncher, a_kill_during_downloads_leaves_the_folder_and_the_next_repair_reuses_staged_files) {
  const auto build_1043 = dev::demo_build_files(1043);
  const auto build_1044 = dev::demo_build_files(1044);
  const dev::ListBuild listed_1044 = *sorrel().next;
  start_and_sign_in();
  repair();
  ASSERT_TRUE(wait_for_log("install: tarrow-sorrel holds build 1043"));
  const std::string record_1043 = read_text(record_file());

  // The update's largest new content stays part way while the others come.
  list_sorrel_build(listed_1044);
  const auto before = file_requests(build_1044);
  const std::string held_digest = digest_of(build_1044.at(3).content);
  ASSERT_EQ(before.at(held_digest), 0u) << "the changed map is new in this build";
  const std::string held = store.file_path(kStaging, held_digest);
  store.set_rule(held, {.pause_after = std::size_t{64} * 1024});
  repair();
  std::vector<std::string> staged;
  for (const auto& [digest, requests] : before) {
    if (requests == 0 && digest != held_digest) staged.push_back(digest);
  }
  ASSERT_EQ(staged.size(), 3u) << "the program, the settings and the new theme";
  ASSERT_TRUE(eventually([&] {
    return store.count(held).bytes >= 64 * 1024 && std::ranges::all_of(staged, [&](const auto& d) {
             return std::filesystem::is_regular_file(staging_folder() / d);
           });
  }));
  kill_launcher();
  store.clear_rules();
  store.release(held);

  EXPECT_EQ(files_in(client_folder()), files_of(build_1043));
  EXPECT_EQ(read_text(record_file()), record_1043);

  restart_signed_in();
  repair();
  ASSERT_TRUE(wait_for_log("install: tarrow-sorrel holds build 1044"));
  EXPECT_EQ(log_count("install: updating to build 1044 for tarrow-sorrel"), 1u);
  EXPECT_EQ(files_in(client_folder()), files_of(build_1044));
  EXPECT_EQ(read_text(record_file()), expected_record(listed_1044, build_1044, client_folder()));
  auto expected = before;
  for (const auto& digest : staged) expected[digest] = 1;
  expected[held_digest] = 2;
  EXPECT_EQ(file_requests(build_1044), expected) << "only the content that wasn't accepted comes again";
  stop_launcher();
}

TEST_F(InstallsThroughTheLauncher, a_kill_during_placing_leaves_no_record_and_the_next_repair_checks_every_file) {
  const auto build_2001 = many_files(2001);
  const auto build_2002 = many_files(2002);
  const dev::ListBuild listed_2001 = dev::publish_build(store, kStaging, 2001, build_2001);
  const dev::ListBuild listed_2002 = dev::publish_build(store, kStaging, 2002, build_2002);
  list_sorrel_build(listed_2001);
  start_and_sign_in();
  repair();
  ASSERT_TRUE(wait_for_log("install: tarrow-sorrel holds build 2001", 1));
  ASSERT_TRUE(std::filesystem::exists(record_file()));

  // Placing deletes the record first, then moves the staged files in
  // manifest order, and writes the record last: a kill once the program,
  // the first file, is in place lands with most files still staged.
  list_sorrel_build(listed_2002);
  repair();
  const std::filesystem::path program = client_folder() / "tarrow.exe";
  ASSERT_TRUE(eventually(
      [&] { return !std::filesystem::exists(record_file()) && read_text(program) == build_2002.front().content; },
      std::chrono::seconds(90), std::chrono::milliseconds(0)));
  kill_launcher();
  ASSERT_FALSE(std::filesystem::exists(record_file())) << "placing ended before the kill landed";
  ASSERT_TRUE(std::filesystem::exists(staging_folder()));
  EXPECT_FALSE(files_in(staging_folder()).empty()) << "the kill came after the last move";
  const auto fetched = file_requests(build_2002);
  for (const auto& [digest, requests] : fetched) ASSERT_EQ(requests, 1u) << digest;

  restart_signed_in();
  repair();
  ASSERT_TRUE(wait_for_log("install: tarrow-sorrel holds build 2002"));
  EXPECT_EQ(log_count("install: installing to build 2002 for tarrow-sorrel"), 1u) << "a folder without a record";
  EXPECT_EQ(files_in(client_folder()), files_of(build_2002));
  EXPECT_EQ(read_text(record_file()), expected_record(listed_2002, build_2002, client_folder()));
  EXPECT_EQ(file_requests(build_2002), fetched) << "every file was in place or staged";
  stop_launcher();
}

}  // namespace
}  // namespace tarrow
