#include "core/install/file_digest.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/shell/codec.hpp"
#include "core/shell/runtime.hpp"
#include "support/run_task.hpp"
#include "support/temp_folder.hpp"

namespace tarrow {
namespace {

constexpr std::string_view kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

struct Counted {
  std::vector<std::uint64_t> chunks;
  ChunkCounter counter() {
    return [this](std::uint64_t bytes) { chunks.push_back(bytes); };
  }
};

TEST(FileDigest, hex_text_is_two_lower_case_digits_per_byte) {
  EXPECT_EQ(hex_digest_text(""), "");
  EXPECT_EQ(hex_digest_text(std::string("\x00\xAB\x0F\xF0", 4)), "00ab0ff0");
}

TEST(FileDigest, empty_file_is_the_empty_input_and_counts_nothing) {
  const TempFolder folder;
  const auto file = folder.path() / "empty";
  write_file(file, "");
  Counted counted;
  EXPECT_EQ(hash_file_sha256(file, counted.counter()), kEmptyDigest);
  EXPECT_TRUE(counted.chunks.empty());

  Runtime runtime(1, 1);
  EXPECT_TRUE(run_task(runtime, file_matches_digest(runtime, file, std::string(kEmptyDigest), counted.counter())));
}

TEST(FileDigest, large_file_is_read_and_counted_a_mebibyte_at_a_time) {
  const TempFolder folder;
  const auto file = folder.path() / "large";
  std::string content(2'621'440, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 % 251);
  write_file(file, content);
  const std::string digest = encode_hex(sha256(content));
  const std::vector<std::uint64_t> chunks{1'048'576, 1'048'576, 524'288};

  Counted hashed;
  EXPECT_EQ(hash_file_sha256(file, hashed.counter()), digest);
  EXPECT_EQ(hashed.chunks, chunks);

  Runtime runtime(1, 1);
  Counted checked;
  EXPECT_TRUE(run_task(runtime, file_matches_digest(runtime, file, digest, checked.counter())));
  EXPECT_EQ(checked.chunks, chunks);
}

TEST(FileDigest, anything_but_the_same_text_of_a_readable_file_is_no_match) {
  const TempFolder folder;
  const auto file = folder.path() / "file";
  write_file(file, "");
  std::string upper_case(kEmptyDigest);
  for (char& c : upper_case) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const ChunkCounter throwing = [](std::uint64_t) { throw std::runtime_error("counter failed"); };
  write_file(folder.path() / "one byte", "x");

  Runtime runtime(1, 1);
  EXPECT_FALSE(run_task(runtime, file_matches_digest(runtime, file, upper_case, {})));
  EXPECT_FALSE(
      run_task(runtime, file_matches_digest(runtime, folder.path() / "missing", std::string(kEmptyDigest), {})));
  EXPECT_FALSE(
      run_task(runtime, file_matches_digest(runtime, folder.path() / "one byte", encode_hex(sha256("x")), throwing)));

  const auto missing = hash_file_sha256(folder.path() / "missing", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, FileErrorKind::not_found);
}

}  // namespace
}  // namespace tarrow
