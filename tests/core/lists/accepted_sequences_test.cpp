#include "core/lists/accepted_sequences.hpp"

#include <gtest/gtest.h>

#include <fstream>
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

TEST(ReadAcceptedSequences, a_missing_file_is_quiet_and_a_folder_cannot_be_read) {
  TempFolder folder;
  auto missing = read_accepted_sequences(folder.path() / "server-lists.json");
  EXPECT_TRUE(missing.store.sequences.empty());
  EXPECT_EQ(missing.warning, std::nullopt);

  std::filesystem::create_directory(folder.path() / "server-lists.json");
  auto folder_read = read_accepted_sequences(folder.path() / "server-lists.json");
  EXPECT_TRUE(folder_read.store.sequences.empty());
  EXPECT_EQ(folder_read.warning, "lists: the accepted sequences couldn't be read, so they start again");
}

TEST(RecordAcceptedSequence, writes_the_exact_pretty_form_in_byte_order) {
  TempFolder folder;
  // The data folder does not exist yet: the first write makes it.
  AcceptedSequences store{folder.path() / "data" / "Tarrow" / "server-lists.json", {}};
  ASSERT_TRUE(record_accepted_sequence(store, "a", 7));
  EXPECT_EQ(read_text(store.path), "{\n  \"a\": 7\n}");
  EXPECT_FALSE(std::filesystem::exists(store.path.string() + ".partial"));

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
  const auto partial = folder.path() / "server-lists.json.partial";
  std::filesystem::create_directory(partial);
  auto failed = record_accepted_sequence(store, "a", 3);
  ASSERT_FALSE(failed);
  EXPECT_EQ(store.sequences.at("a"), 3u);
  EXPECT_FALSE(std::filesystem::exists(store.path));

  std::filesystem::remove(partial);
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
