#include "core/lists/accepted_sequences.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "support/temp_folder.hpp"

namespace tarrow {
namespace {

void write_file(const std::filesystem::path& path, std::string_view contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

constexpr std::string_view kUnreadable = "lists: the accepted sequences were unreadable, so they start again";

struct ReadCase {
  std::string name;
  std::string contents;
  std::map<std::string, std::uint64_t> sequences;
  std::optional<std::string_view> warning;
};

TEST(ReadAcceptedSequences, every_problem_gives_an_empty_store_and_its_warning) {
  const std::vector<ReadCase> cases = {
      {"one server", R"({"a": 7})", {{"a", 7}}, {}},
      {"white space around", " \r\n\t{\"a\":1,\"B\":2}\n", {{"B", 2}, {"a", 1}}, {}},
      {"a repeated name keeps its last value", R"({"a":1,"a":5})", {{"a", 5}}, {}},
      {"largest sequence", R"({"a":18446744073709551615})", {{"a", 18446744073709551615u}}, {}},
      {"empty object", "{}", {}, {}},
      {"empty file", "", {}, kUnreadable},
      {"an array", "[]", {}, kUnreadable},
      {"minus one", R"({"a":-1})", {}, kUnreadable},
      {"a fraction", R"({"a":1.5})", {}, kUnreadable},
      {"a sequence as text", R"({"a":"1"})", {}, kUnreadable},
      {"text after the object", R"({"a":1} {})", {}, kUnreadable},
      {"a byte order mark", "\xEF\xBB\xBF{}", {}, kUnreadable},
      {"good JSON, a NUL and garbage", std::string("{\"a\":1}\0garbage", 15), {}, kUnreadable},
  };
  TempFolder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = folder.path() / "server-lists.json";
    write_file(path, c.contents);
    auto read = read_accepted_sequences(path);
    EXPECT_EQ(read.store.path, path);
    EXPECT_EQ(read.store.sequences, c.sequences);
    EXPECT_EQ(read.warning, c.warning);
  }
}

constexpr std::string_view kCouldntRead = "lists: the accepted sequences couldn't be read, so they start again";
constexpr std::string_view kMovedAside =
    "lists: moved the unreadable server-lists.json aside to server-lists.json.damaged";

// What stands at the store's path decides the warning, and only a regular
// file that could not be used is kept aside before the first write replaces it.
TEST(ReadAcceptedSequences, an_unusable_file_is_warned_about_and_a_regular_one_kept_aside) {
  enum class Entry {
    missing,
    good_file,
    damaged_file,
    damaged_file_and_an_older_damaged,
    too_large,
    folder,
    pipe,
    zeros
  };
  struct Case {
    std::string name;
    Entry entry;
    std::optional<std::string_view> warning;
    std::optional<std::string_view> set_aside_line;
    // What "server-lists.json.damaged" holds afterwards.
    std::optional<std::uint64_t> damaged_size;
    bool written;
  };
  const std::uint64_t too_large = kAcceptedSequencesMaxBytes + 1;
  const std::string damaged = R"({"a": 1, "b": )";
  const std::vector<Case> cases = {
      {"nothing there", Entry::missing, {}, {}, {}, true},
      {"a good file", Entry::good_file, {}, {}, {}, true},
      {"a damaged file", Entry::damaged_file, kUnreadable, kMovedAside, damaged.size(), true},
      {"a damaged file replaces an older damaged one", Entry::damaged_file_and_an_older_damaged, kUnreadable,
       kMovedAside, damaged.size(), true},
      {"a file over the size limit", Entry::too_large, kCouldntRead, kMovedAside, too_large, true},
      {"a folder", Entry::folder, kCouldntRead, {}, {}, false},
      {"a pipe, which would block a plain open", Entry::pipe, kCouldntRead, {}, {}, true},
      {"a link to an endless device", Entry::zeros, kCouldntRead, {}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const auto path = folder.path() / "server-lists.json";
    const auto damaged_path = folder.path() / "server-lists.json.damaged";
    switch (c.entry) {
      case Entry::missing: break;
      case Entry::good_file: write_file(path, R"({"b": 4})"); break;
      case Entry::damaged_file_and_an_older_damaged: write_file(damaged_path, "an older damaged file"); [[fallthrough]];
      case Entry::damaged_file: write_file(path, damaged); break;
      case Entry::too_large:
        write_file(path, "{");
        std::filesystem::resize_file(path, too_large);
        break;
      case Entry::folder: std::filesystem::create_directories(path / "inside"); break;
      case Entry::pipe: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
      case Entry::zeros: std::filesystem::create_symlink("/dev/zero", path); break;
    }
    auto read = read_accepted_sequences(path);
    EXPECT_EQ(read.warning, c.warning);
    EXPECT_EQ(read.store.set_aside_before_writing, c.warning.has_value());
    if (c.entry != Entry::good_file) {
      EXPECT_TRUE(read.store.sequences.empty());
    }

    EXPECT_EQ(set_aside_unreadable_file(read.store), c.set_aside_line);
    EXPECT_EQ(set_aside_unreadable_file(read.store), std::nullopt) << "only once a run";
    if (c.damaged_size) {
      ASSERT_TRUE(std::filesystem::is_regular_file(damaged_path));
      EXPECT_EQ(std::filesystem::file_size(damaged_path), *c.damaged_size);
    } else {
      EXPECT_FALSE(std::filesystem::exists(damaged_path));
    }

    EXPECT_EQ(record_accepted_sequence(read.store, "a", 1).has_value(), c.written);
    if (c.written) {
      EXPECT_EQ(read_text(path), c.entry == Entry::good_file ? "{\n  \"a\": 1,\n  \"b\": 4\n}" : "{\n  \"a\": 1\n}");
    }
  }
}

TEST(RecordAcceptedSequence, writes_the_exact_pretty_form_in_byte_order) {
  TempFolder folder;
  // The data folder does not exist yet: the first write makes it.
  AcceptedSequences store{folder.path() / "data" / "Tarrow" / "server-lists.json", {}};
  ASSERT_TRUE(record_accepted_sequence(store, "a", 7));
  EXPECT_EQ(read_text(store.path), "{\n  \"a\": 7\n}");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(store.path.parent_path()), {}), 1)
      << "no temporary is left";

  ASSERT_TRUE(record_accepted_sequence(store, "b", 2));
  ASSERT_TRUE(record_accepted_sequence(store, "B", 30));
  ASSERT_TRUE(record_accepted_sequence(store, "a", 8));
  EXPECT_EQ(read_text(store.path), "{\n  \"B\": 30,\n  \"a\": 8,\n  \"b\": 2\n}");
  EXPECT_EQ(read_accepted_sequences(store.path).store.sequences, store.sequences);
}

TEST(RecordAcceptedSequence, escapes_names_as_json_strings) {
  TempFolder folder;
  AcceptedSequences store{folder.path() / "server-lists.json", {}};
  ASSERT_TRUE(record_accepted_sequence(store, std::string("q\"b\\n\nt\tc\x01\x7f\xc3\xa9"), 1));
  EXPECT_EQ(read_text(store.path), "{\n  \"q\\\"b\\\\n\\nt\\tc\\u0001\x7f\xc3\xa9\": 1\n}");
  EXPECT_EQ(accepted_sequences_text({}), "{}");
}

// The raised sequence holds for the run even when it could not be written,
// and the next write that works stores it too.
TEST(RecordAcceptedSequence, a_failed_write_keeps_the_value_for_the_next_write) {
  TempFolder folder;
  AcceptedSequences store{folder.path() / "server-lists.json", {}};
  // A folder at the file's name: the rename over it fails.
  std::filesystem::create_directories(store.path / "inside");
  auto failed = record_accepted_sequence(store, "a", 3);
  ASSERT_FALSE(failed);
  EXPECT_EQ(store.sequences.at("a"), 3u);
  EXPECT_TRUE(std::filesystem::is_directory(store.path / "inside"));

  std::filesystem::remove_all(store.path);
  ASSERT_TRUE(record_accepted_sequence(store, "b", 4));
  EXPECT_EQ(read_text(store.path), "{\n  \"a\": 3,\n  \"b\": 4\n}");
}

TEST(RecordAcceptedSequence, a_data_folder_that_cannot_be_made_is_an_error) {
  TempFolder folder;
  write_file(folder.path() / "data", "a file where the folder should be");
  AcceptedSequences store{folder.path() / "data" / "server-lists.json", {}};
  EXPECT_FALSE(record_accepted_sequence(store, "a", 1));
  EXPECT_EQ(store.sequences.at("a"), 1u);
}

}  // namespace
}  // namespace tarrow
