/*
 * Checks the installed record through its whole life: written as JSON, read back from either of
 * two JSON forms, and compared with the files on disk. Stamps of size and modified time link these
 * steps, as stamp_files takes them from a folder and installed_record_matches later compares them
 * with that folder. The matching tests therefore stamp first and change files afterwards. Digests
 * here are plain 64-character strings unrelated to the file contents, because matching compares
 * the digest only as text.
 */
#include "core/install/installed_record.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <functional>

#include "support/temp_folder.hpp"

namespace tarrow {
namespace {

const std::string kDigest(64, 'c');

// Parent folders are made first because opening the stream would not create them. The stream is a
// temporary, so the file is closed and its bytes written out by the end of the statement, before a
// caller sets its time or stamps it. An existing file is replaced whole.
void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

void set_modified(const std::filesystem::path& path, std::int64_t seconds, long nanoseconds) {
  // The first entry is the access time and the second the modified time. Seconds may be negative
  // for times before 1970, while the nanoseconds always count forward from that second.
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// An empty expected value means that the reader must refuse the text.
struct ReadCase {
  std::string name;
  std::string text;
  std::optional<Record> expected;
};

TEST(ReadInstalledRecord, both_forms_are_read_and_anything_else_is_no_record) {
  const Record one_file{kDigest, "57", 10, {Stamp{"bin/game", 10, 1700000000123456789}}};
  const Record no_files{kDigest, "57", 0, {}};
  const std::string stamp = R"({"path":"bin/game","size":10,"modified":1700000000123456789})";
  // Doubled braces are fmt's escape for literal ones. The files argument is pasted in as raw JSON,
  // so a case can pass broken stamps inside an otherwise valid record.
  const auto object = [&](std::string_view files) {
    return fmt::format(R"({{"manifestSha256":"{}","build":"57","size":10,"files":[{}]}})", kDigest, files);
  };
  // Records and stamps may each be an object or an array, and the two forms mix freely. Objects
  // take their keys in any order, and an extra stamp key is skipped, but a repeated known key
  // refuses the whole record. Arrays must have the exact length: four elements for a record, three
  // for a stamp. Numbers must be whole and not negative, and the build must be text.
  const std::vector<ReadCase> cases = {
      {"object form", object(stamp), one_file},
      {"keys in another order", fmt::format(R"({{"files":[],"size":0,"build":"57","manifestSha256":"{}"}})", kDigest),
       no_files},
      {"array form", fmt::format(R"(["{}","57",10,[["bin/game",10,1700000000123456789]]])", kDigest), one_file},
      {"stamps in both forms", object(stamp + R"(,["x",0,0])"),
       Record{kDigest, "57", 10, {one_file.files[0], Stamp{"x", 0, 0}}}},
      {"an extra key", object(R"({"path":"bin/game","extra":[1],"size":10,"modified":1700000000123456789})"), one_file},
      {"followed by a newline", object(stamp) + "\n", one_file},
      {"size as text", fmt::format(R"({{"manifestSha256":"{}","build":"57","size":"10","files":[]}})", kDigest), {}},
      {"negative size", object(R"({"path":"a","size":-1,"modified":0})"), {}},
      {"fractional modified", object(R"({"path":"a","size":1,"modified":0.5})"), {}},
      {"build as a number", fmt::format(R"({{"manifestSha256":"{}","build":57,"size":0,"files":[]}})", kDigest), {}},
      {"missing files", fmt::format(R"({{"manifestSha256":"{}","build":"57","size":0}})", kDigest), {}},
      {"repeated size",
       fmt::format(R"({{"manifestSha256":"{}","build":"57","size":0,"size":0,"files":[]}})", kDigest),
       {}},
      {"repeated stamp path", object(R"({"path":"a","path":"a","size":1,"modified":0})"), {}},
      {"repeated stamp key in the array form",
       fmt::format(R"(["{}","57",0,[{{"path":"a","size":1,"size":1,"modified":0}}]])", kDigest),
       {}},
      {"array of three", fmt::format(R"(["{}","57",0])", kDigest), {}},
      {"array of five", fmt::format(R"(["{}","57",0,[],0])", kDigest), {}},
      {"stamp of two", object(R"(["a",1])"), {}},
      {"stamp of four", object(R"(["a",1,2,3])"), {}},
      {"text after the record", object(stamp) + "x", {}},
      {"empty file", "", {}},
      {"not JSON", "{", {}},
      // White space is valid JSON, so only the size cap refuses this one.
      {"a valid record past 16 MiB", object(stamp) + std::string(16 * 1024 * 1024, ' '), {}},
  };
  const TempFolder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = folder.path() / "alpha.installed.json";
    write_bytes(path, c.text);
    EXPECT_EQ(read_installed_record(path), c.expected);
  }
  // A missing file and a folder in the file's place both count as no record.
  EXPECT_FALSE(read_installed_record(folder.path() / "missing.installed.json"));
  std::filesystem::create_directories(folder.path() / "folder.installed.json");
  EXPECT_FALSE(read_installed_record(folder.path() / "folder.installed.json"));
}

TEST(InstalledRecordJson, is_two_space_pretty_json_in_declaration_order_without_a_final_newline) {
  // The quotes in the second path check that strings are escaped, while the slash is expected to
  // stay as it is.
  const Record record{kDigest, "57", 30, {Stamp{"tarrow.exe", 10, 1}, Stamp{"data/\"q\".bin", 20, 2}}};
  EXPECT_EQ(installed_record_json(record),
            "{\n"
            "  \"manifestSha256\": \"" +
                kDigest +
                "\",\n"
                "  \"build\": \"57\",\n"
                "  \"size\": 30,\n"
                "  \"files\": [\n"
                "    {\n"
                "      \"path\": \"tarrow.exe\",\n"
                "      \"size\": 10,\n"
                "      \"modified\": 1\n"
                "    },\n"
                "    {\n"
                "      \"path\": \"data/\\\"q\\\".bin\",\n"
                "      \"size\": 20,\n"
                "      \"modified\": 2\n"
                "    }\n"
                "  ]\n"
                "}");
  // An empty list stays on one line as [], without a line break between the brackets.
  EXPECT_EQ(installed_record_json(Record{kDigest, "0", 0, {}}),
            "{\n  \"manifestSha256\": \"" + kDigest + "\",\n  \"build\": \"0\",\n  \"size\": 0,\n  \"files\": []\n}");
}

TEST(InstalledRecordJson, reads_back_as_the_same_record) {
  const TempFolder folder;
  // 18446744073709551615 is the largest unsigned 64-bit value. A double would round it up to 2^64
  // and a signed 64-bit integer can't hold it, so the round trip shows that sizes and times stay
  // unsigned integers all the way.
  const Record record{kDigest,
                      "18446744073709551615",
                      18446744073709551615ULL,
                      {Stamp{"a", 18446744073709551615ULL, 18446744073709551615ULL}}};
  write_bytes(folder.path() / "r.json", installed_record_json(record));
  EXPECT_EQ(read_installed_record(folder.path() / "r.json"), record);
}

class RecordMatching : public ::testing::Test {
 protected:
  void SetUp() override {
    write_bytes(client() / "tarrow.exe", "program");
    write_bytes(client() / "data/maps.bin", "maps");
    // Only this file gets a fixed time. data/maps.bin keeps the time it was written, so tests
    // can't expect an exact stamp for it unless they set one.
    set_modified(client() / "tarrow.exe", 1700000000, 123456789);
    auto stamps = stamp_files(client(), files_);
    ASSERT_TRUE(stamps);
    // The total is 7 bytes for \"program\" plus 4 for \"maps\".
    record_ = Record{kDigest, "57", 11, std::move(*stamps)};
  }

  [[nodiscard]] std::filesystem::path client() const { return folder_.path() / "alpha"; }

  TempFolder folder_;
  // The sizes must agree with the bytes SetUp writes.
  std::vector<File> files_{File{"tarrow.exe", 7, kDigest}, File{"data/maps.bin", 4, kDigest}};
  Record record_;
};

TEST_F(RecordMatching, stamps_are_the_size_and_the_last_write_time_in_nanoseconds_since_1970) {
  ASSERT_EQ(record_.files.size(), 2U);
  // 1700000000 seconds times 10^9 plus 123456789 nanoseconds gives 1700000000123456789.
  EXPECT_EQ(record_.files[0], (Stamp{"tarrow.exe", 7, 1700000000123456789ULL}));
  EXPECT_EQ(record_.files[1].path, "data/maps.bin");
  EXPECT_EQ(record_.files[1].size, 4U);
}

TEST_F(RecordMatching, a_difference_in_digest_size_or_time_fails_and_contents_are_never_read) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> change;
    std::string listed_digest;
    bool matches;
  };
  // Each change touches one property. \"PROGRAM\" has the same 7 bytes of length and gets its old
  // time back, so it still matches, while 123456790 is a single nanosecond later and fails. Second
  // -1 with 999999999 nanoseconds is one nanosecond before 1970. Files that the record doesn't
  // list are ignored.
  const std::vector<Case> cases = {
      {"unchanged", [](const auto&) {}, kDigest, true},
      {"other digest", [](const auto&) {}, std::string(64, 'd'), false},
      {"digest in another case", [](const auto&) {}, std::string(64, 'C'), false},
      {"digest one character short", [](const auto&) {}, std::string(63, 'c'), false},
      {"new contents, same size and time",
       [](const auto& client) {
         write_bytes(client / "tarrow.exe", "PROGRAM");
         set_modified(client / "tarrow.exe", 1700000000, 123456789);
       },
       kDigest, true},
      {"same contents, new time",
       [](const auto& client) { set_modified(client / "tarrow.exe", 1700000000, 123456790); }, kDigest, false},
      {"time before 1970", [](const auto& client) { set_modified(client / "data/maps.bin", -1, 999999999); }, kDigest,
       false},
      {"other size, same time",
       [](const auto& client) {
         write_bytes(client / "tarrow.exe", "program+");
         set_modified(client / "tarrow.exe", 1700000000, 123456789);
       },
       kDigest, false},
      {"deleted file", [](const auto& client) { std::filesystem::remove(client / "data/maps.bin"); }, kDigest, false},
      {"unlisted file added", [](const auto& client) { write_bytes(client / "notes.txt", "x"); }, kDigest, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Run again by hand because all cases share one fixture object. It rewrites both files, which
    // restores a deleted or longer one, and stamps them anew, so each change starts from a
    // matching record.
    SetUp();
    c.change(client());
    EXPECT_EQ(installed_record_matches(record_, client(), c.listed_digest), c.matches);
  }
}

TEST_F(RecordMatching, a_record_without_files_matches_any_folder) {
  // With no stamps to compare, the digest alone decides, and the folder need not even exist.
  const Record empty{kDigest, "57", 0, {}};
  EXPECT_TRUE(installed_record_matches(empty, client(), kDigest));
  EXPECT_TRUE(installed_record_matches(empty, folder_.path() / "missing", kDigest));
  EXPECT_FALSE(installed_record_matches(empty, client(), std::string(64, 'e')));
}

TEST_F(RecordMatching, a_link_is_stamped_as_the_file_it_leads_to) {
  // The target is relative to the link's own folder. The stamp keeps the link's path but has the
  // size and time of tarrow.exe, and a link that leads nowhere has no stamp.
  std::filesystem::create_symlink("tarrow.exe", client() / "link");
  EXPECT_EQ(stamp_file(client(), "link"), (Stamp{"link", 7, 1700000000123456789ULL}));
  std::filesystem::create_symlink("nowhere", client() / "dangling");
  EXPECT_FALSE(stamp_file(client(), "dangling"));
}

TEST_F(RecordMatching, stamping_stops_at_the_first_file_without_a_stamp_and_names_it) {
  // Five seconds before 1970 can't be stamped. The missing file can't either, but it comes later
  // in the list, so the error must name data/maps.bin.
  set_modified(client() / "data/maps.bin", -5, 0);
  const std::vector<File> files{files_[0], files_[1], File{"missing", 1, kDigest}};
  const auto stamps = stamp_files(client(), files);
  ASSERT_FALSE(stamps);
  EXPECT_EQ(stamps.error(), "data/maps.bin");
}

TEST(InstalledRecordForServer, gives_the_record_without_its_files_for_a_valid_name_only) {
  const TempFolder data;
  const Record record{kDigest, "57", 1234, {Stamp{"a", 1234, 5}}};
  // Each of these names gets a readable record on disk, so a refusal below must come from the name
  // and not from an absent file.
  for (const std::string name : {"alpha-2", "Alpha", "alpha_2", "alpha.2", "a b", ""}) {
    write_bytes(data.path() / "servers" / (name + ".installed.json"), installed_record_json(record));
  }
  const auto summary = installed_record_for_server(data.path(), "alpha-2");
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->manifest_sha256, kDigest);
  EXPECT_EQ(summary->build, "57");
  EXPECT_EQ(summary->size, 1234U);
  // \"beta\" is the opposite case: a well-formed name for which no record was written.
  for (const std::string name : {"Alpha", "alpha_2", "alpha.2", "a b", "", "beta"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(installed_record_for_server(data.path(), name));
  }
}

}  // namespace
}  // namespace tarrow
