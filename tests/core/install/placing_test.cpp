#include "core/install/placing.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "core/shell/codec.hpp"
#include "support/temp_folder.hpp"

namespace tarrow {
namespace {

namespace fs = std::filesystem;

void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

struct stat status_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// Every entry below `folder`: files with their contents, links with their
// targets, folders with a trailing "/".
std::map<std::string, std::string> tree_of(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(fs::symlink_status(folder))) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string relative = entry.path().lexically_relative(folder).string();
    if (entry.is_symlink()) {
      tree[relative] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      tree[relative + "/"] = "";
    } else {
      tree[relative] = read_text(entry.path());
    }
  }
  return tree;
}

using Paths = std::set<std::string, std::less<>>;

class Placing : public ::testing::Test {
 protected:
  Placing() : paths_(*server_folder(data_.path(), "alpha")) {}

  // The manifest file for `content`, with its staged copy waiting.
  File staged(std::string path, std::string_view content) {
    File file{std::move(path), content.size(), encode_hex(sha256(content))};
    write_bytes(paths_.staging / file.sha256, content);
    return file;
  }

  static File listed(std::string path, std::string_view content) {
    return File{std::move(path), content.size(), encode_hex(sha256(content))};
  }

  FileResult<Record> place(const std::vector<File>& files, const Paths& to_place) {
    return place_build_in_folder(paths_, kDigest, "57", files, to_place);
  }

  [[nodiscard]] fs::path client() const { return paths_.folder; }

  const std::string kDigest = std::string(64, 'b');
  TempFolder data_;
  ServerFolder paths_;
};

TEST_F(Placing, the_folder_holds_exactly_the_build_and_the_record_is_written_last) {
  write_bytes(paths_.record, "old record");
  write_bytes(client() / "notes.txt", "unlisted");
  write_bytes(client() / "old/deep/left.txt", "unlisted");
  write_bytes(client() / "kept.dat", "kept");
  const std::vector<File> files{staged("tarrow.exe", "program"), listed("kept.dat", "kept"),
                                staged("data/tarrow.exe", "not the program"), staged("data/maps.bin", "maps")};

  const auto record = place(files, {"tarrow.exe", "data/tarrow.exe", "data/maps.bin"});

  ASSERT_TRUE(record) << record.error().path;
  const std::map<std::string, std::string> expected{{"tarrow.exe", "program"},
                                                    {"kept.dat", "kept"},
                                                    {"data/", ""},
                                                    {"data/tarrow.exe", "not the program"},
                                                    {"data/maps.bin", "maps"}};
  EXPECT_EQ(tree_of(client()), expected);
  EXPECT_EQ(record->manifest_sha256, kDigest);
  EXPECT_EQ(record->build, "57");
  EXPECT_EQ(record->size, 7U + 4U + 15U + 4U);
  ASSERT_EQ(record->files.size(), 4U);
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].path);
    EXPECT_EQ(record->files[i], stamp_file(client(), files[i].path));
  }
  EXPECT_EQ(read_text(paths_.record), installed_record_json(*record));
  EXPECT_FALSE(fs::exists(paths_.staging));
  // Nothing but the three entries of the server is left in "servers".
  EXPECT_EQ(tree_of(paths_.record.parent_path()).size(), expected.size() + 2);
}

TEST_F(Placing, only_the_client_program_at_the_root_is_executable_and_the_mode_keeps_the_write_time) {
  const std::vector<File> files{staged("tarrow.exe", "program"), staged("data/tarrow.exe", "data"),
                                staged("readme.txt", "text")};
  for (const auto& file : files) {
    ::chmod((paths_.staging / file.sha256).c_str(), 0600);
    const timespec times[2] = {{978307200, 5}, {978307200, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (paths_.staging / file.sha256).c_str(), times, 0), 0);
  }
  const auto record = place(files, {"tarrow.exe", "data/tarrow.exe", "readme.txt"});
  ASSERT_TRUE(record);
  EXPECT_EQ(status_of(client() / "tarrow.exe").st_mode & 07777, 0755U);
  EXPECT_EQ(status_of(client() / "data/tarrow.exe").st_mode & 07777, 0644U);
  EXPECT_EQ(status_of(client() / "readme.txt").st_mode & 07777, 0644U);
  for (const auto& stamp : record->files) {
    SCOPED_TRACE(stamp.path);
    EXPECT_EQ(stamp.modified, 978307200000000005ULL);
  }
}

TEST_F(Placing, paths_sharing_a_digest_get_copies_and_the_last_gets_the_staged_file_itself) {
  const std::vector<File> files{staged("x/one.dat", "same"), staged("y/two.dat", "same"), staged("z.dat", "other")};
  const auto staged_inode = status_of(paths_.staging / files[0].sha256).st_ino;
  const auto record = place(files, {"x/one.dat", "y/two.dat", "z.dat"});
  ASSERT_TRUE(record);
  EXPECT_EQ(read_text(client() / "x/one.dat"), "same");
  EXPECT_EQ(read_text(client() / "y/two.dat"), "same");
  EXPECT_NE(status_of(client() / "x/one.dat").st_ino, staged_inode);
  EXPECT_EQ(status_of(client() / "y/two.dat").st_ino, staged_inode);
}

TEST_F(Placing, a_file_and_a_folder_of_the_same_name_trade_places) {
  struct Case {
    std::string name;
    std::string old_path;
    std::string new_path;
    std::map<std::string, std::string> after;
  };
  const std::vector<Case> cases = {
      {"file a becomes folder a", "a", "a/b", {{"a/", ""}, {"a/b", "new"}}},
      {"folder a becomes file a", "a/b", "a", {{"a", "new"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(client());
    write_bytes(client() / c.old_path, "old");
    const std::vector<File> files{staged(c.new_path, "new")};
    ASSERT_EQ(sweep_unlisted_files(client(), files), std::vector<std::string>{c.old_path});
    ASSERT_TRUE(place(files, {c.new_path}));
    EXPECT_EQ(tree_of(client()), c.after);
  }
}

TEST_F(Placing, an_unlisted_name_is_compared_without_regard_to_ascii_case) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> on_disk;
    std::string listed;
    std::vector<std::string> unlisted;
    std::map<std::string, std::string> after;
  };
  const std::vector<Case> cases = {
      {"mixed case",
       {{"Game.EXE", "other case"}, {"GAME.EXE.old", "unlisted"}},
       "game.exe",
       {"GAME.EXE.old"},
       {{"Game.EXE", "other case"}, {"game.exe", "game"}}},
      {"the first and last letters",
       {{"ZONE.PAK", "other case"}},
       "zone.pak",
       {},
       {{"ZONE.PAK", "other case"}, {"zone.pak", "game"}}},
      {"the bytes just outside the letters", {{"@[.pak", "unlisted"}}, "`{.pak", {"@[.pak"}, {{"`{.pak", "game"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(client());
    for (const auto& [path, content] : c.on_disk) write_bytes(client() / path, content);
    const std::vector<File> files{staged(c.listed, "game")};
    ASSERT_EQ(sweep_unlisted_files(client(), files), c.unlisted);
    ASSERT_TRUE(place(files, {c.listed}));
    EXPECT_EQ(tree_of(client()), c.after);
  }
}

TEST_F(Placing, unlisted_links_are_deleted_as_entries_and_what_they_lead_to_stays) {
  const fs::path outside = data_.path() / "outside";
  write_bytes(outside / "file.txt", "outside");
  write_bytes(outside / "folder/inner.txt", "outside");
  fs::create_directories(client() / "sub");
  fs::create_symlink(outside / "file.txt", client() / "file-link");
  fs::create_directory_symlink(outside / "folder", client() / "sub/folder-link");
  fs::create_symlink(outside / "missing", client() / "dangling");
  const std::vector<File> files{staged("tarrow.exe", "program")};

  ASSERT_EQ(sweep_unlisted_files(client(), files),
            (std::vector<std::string>{"dangling", "file-link", "sub/folder-link"}));
  ASSERT_TRUE(place(files, {"tarrow.exe"}));
  EXPECT_EQ(tree_of(client()), (std::map<std::string, std::string>{{"tarrow.exe", "program"}}));
  EXPECT_EQ(tree_of(outside), (std::map<std::string, std::string>{
                                  {"file.txt", "outside"}, {"folder/", ""}, {"folder/inner.txt", "outside"}}));
}

TEST_F(Placing, a_link_on_the_way_to_a_target_is_never_followed) {
  const fs::path outside = data_.path() / "outside";
  fs::create_directories(outside);
  fs::create_directories(client());
  fs::create_directory_symlink(outside, client() / "x");

  // Unlisted, the link is swept away and a real folder takes its place.
  ASSERT_TRUE(place({staged("x/one.dat", "one")}, {"x/one.dat"}));
  EXPECT_EQ(tree_of(client()), (std::map<std::string, std::string>{{"x/", ""}, {"x/one.dat", "one"}}));
  EXPECT_TRUE(fs::is_empty(outside));

  // Kept because a (broken) file list names it, it is refused as a folder.
  fs::remove_all(client());
  fs::create_directories(client());
  fs::create_directory_symlink(outside, client() / "x");
  const auto placed = place({listed("x", "link"), staged("x/one.dat", "one")}, {"x/one.dat"});
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().path, client() / "x");
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(paths_.record));
}

TEST_F(Placing, a_client_folder_that_is_a_link_is_followed_there_and_only_there) {
  const fs::path elsewhere = data_.path() / "other-disk/alpha";
  const fs::path beyond = data_.path() / "beyond";
  write_bytes(elsewhere / "unlisted.txt", "swept");
  write_bytes(beyond / "inner.txt", "beyond");
  fs::create_directories(client().parent_path());
  fs::create_directory_symlink(elsewhere, client());
  fs::create_directory_symlink(beyond, elsewhere / "deeper-link");
  const std::vector<File> files{staged("tarrow.exe", "program"), staged("data/maps.bin", "maps")};

  ASSERT_EQ(sweep_unlisted_files(client(), files), (std::vector<std::string>{"deeper-link", "unlisted.txt"}));
  const auto record = place(files, {"tarrow.exe", "data/maps.bin"});

  ASSERT_TRUE(record) << record.error().path;
  EXPECT_TRUE(fs::is_symlink(client()));
  EXPECT_EQ(tree_of(elsewhere),
            (std::map<std::string, std::string>{{"tarrow.exe", "program"}, {"data/", ""}, {"data/maps.bin", "maps"}}));
  EXPECT_EQ(tree_of(beyond), (std::map<std::string, std::string>{{"inner.txt", "beyond"}}));
  EXPECT_EQ(record->files.size(), 2U);
}

TEST_F(Placing, a_client_folder_that_is_a_link_to_nothing_is_refused) {
  fs::create_directories(client().parent_path());
  fs::create_directory_symlink(data_.path() / "missing", client());
  const auto placed = place({staged("tarrow.exe", "program")}, {"tarrow.exe"});
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().path, client());
  EXPECT_FALSE(fs::exists(data_.path() / "missing"));
}

TEST_F(Placing, a_file_left_in_place_behind_a_link_the_sweep_would_delete_is_refused_before_any_deletion) {
  const fs::path outside = data_.path() / "other-disk/data";
  write_bytes(outside / "one.dat", "one");
  write_bytes(client() / "notes.txt", "unlisted");
  fs::create_directory_symlink(outside, client() / "data");
  const std::vector<File> files{listed("data/one.dat", "one"), staged("tarrow.exe", "program")};

  const auto placed = place(files, {"tarrow.exe"});

  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().path, client() / "data");
  EXPECT_TRUE(fs::is_symlink(client() / "data"));
  EXPECT_EQ(read_text(client() / "notes.txt"), "unlisted");
  EXPECT_EQ(tree_of(outside), (std::map<std::string, std::string>{{"one.dat", "one"}}));
}

TEST_F(Placing, an_unlisted_name_that_is_not_utf8_is_deleted_by_its_own_bytes) {
  write_bytes(client() / "bad\xff\xfe.dat", "x");
  const std::vector<File> files{staged("tarrow.exe", "program")};
  ASSERT_EQ(sweep_unlisted_files(client(), files), std::vector<std::string>{"bad\xff\xfe.dat"});
  ASSERT_TRUE(place(files, {"tarrow.exe"}));
  EXPECT_EQ(tree_of(client()), (std::map<std::string, std::string>{{"tarrow.exe", "program"}}));
}

TEST_F(Placing, an_empty_build_empties_the_folder_and_records_size_0_without_an_old_record) {
  write_bytes(client() / "a/b/c.txt", "unlisted");
  const auto record = place({}, {});
  ASSERT_TRUE(record);
  EXPECT_TRUE(fs::is_empty(client()));
  EXPECT_EQ(*record, (Record{kDigest, "57", 0, {}}));
  EXPECT_EQ(read_text(paths_.record),
            "{\n  \"manifestSha256\": \"" + kDigest + "\",\n  \"build\": \"57\",\n  \"size\": 0,\n  \"files\": []\n}");
}

TEST_F(Placing, the_first_failure_ends_placing_with_the_record_gone_and_nothing_after_it_done) {
  write_bytes(paths_.record, "old record");
  write_bytes(client() / "notes.txt", "unlisted");
  const std::vector<File> files{staged("one.dat", "one"), listed("two.dat", "never staged"), staged("three.dat", "3")};
  const auto placed = place(files, {"one.dat", "two.dat", "three.dat"});
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().kind, FileErrorKind::not_found);
  EXPECT_FALSE(fs::exists(paths_.record));
  EXPECT_EQ(tree_of(client()), (std::map<std::string, std::string>{{"one.dat", "one"}}));
  EXPECT_TRUE(fs::exists(paths_.staging / files[2].sha256));
}

TEST_F(Placing, a_listed_file_that_cannot_be_stamped_fails_with_its_path) {
  const std::vector<File> files{staged("one.dat", "one"), listed("absent.dat", "absent")};
  const auto placed = place(files, {"one.dat"});
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().path, "absent.dat");
  EXPECT_FALSE(fs::exists(paths_.record));
}

TEST(SweepUnlistedFiles, walks_every_folder_and_skips_a_missing_one) {
  const TempFolder folder;
  EXPECT_EQ(sweep_unlisted_files(folder.path() / "missing", {}), std::vector<std::string>{});
  write_bytes(folder.path() / "a/b/listed.bin", "x");
  write_bytes(folder.path() / "a/b/extra.bin", "x");
  write_bytes(folder.path() / "a/extra", "x");
  write_bytes(folder.path() / "Top.txt", "x");
  fs::create_directories(folder.path() / "empty/inner");
  const std::vector<File> files{File{"A/B/Listed.bin", 1, std::string(64, 'a')}};
  auto unlisted = sweep_unlisted_files(folder.path(), files);
  ASSERT_TRUE(unlisted);
  std::sort(unlisted->begin(), unlisted->end());
  EXPECT_EQ(*unlisted, (std::vector<std::string>{"Top.txt", "a/b/extra.bin", "a/extra"}));
}

TEST(RemoveEmptyFolders, removes_empty_folders_below_and_leaves_files_links_and_the_folder_itself) {
  const TempFolder folder;
  fs::create_directories(folder.path() / "empty/inner/deeper");
  write_bytes(folder.path() / "full/inner/file", "x");
  fs::create_directories(folder.path() / "full/empty");
  fs::create_directories(folder.path() / "outside-empty");
  fs::create_directories(folder.path() / "root");
  fs::create_directory_symlink(folder.path() / "outside-empty", folder.path() / "root/link");
  fs::create_directories(folder.path() / "root/gone");

  ASSERT_TRUE(remove_empty_folders(folder.path() / "root"));
  EXPECT_EQ(tree_of(folder.path() / "root"),
            (std::map<std::string, std::string>{{"link", "-> " + (folder.path() / "outside-empty").string()}}));
  ASSERT_TRUE(remove_empty_folders(folder.path()));
  EXPECT_TRUE(fs::exists(folder.path()));
  EXPECT_FALSE(fs::exists(folder.path() / "empty"));
  EXPECT_FALSE(fs::exists(folder.path() / "full/empty"));
  EXPECT_TRUE(fs::exists(folder.path() / "full/inner/file"));
  EXPECT_TRUE(fs::exists(folder.path() / "root"));
}

}  // namespace
}  // namespace tarrow
