#include "core/install/unpack.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/shell/codec.hpp"
#include "support/temp_folder.hpp"

namespace tarrow {
namespace {

std::string little_endian(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}

const std::string kFrameMagic = little_endian(0xFD2FB528, 4);

std::string compressed(const std::string& content) {
  std::string frame(ZSTD_compressBound(content.size()), '\0');
  frame.resize(ZSTD_compress(frame.data(), frame.size(), content.data(), content.size(), 3));
  return frame;
}

std::string compressed_with_checksum(const std::string& content) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  std::string frame(ZSTD_compressBound(content.size()), '\0');
  frame.resize(ZSTD_compress2(context, frame.data(), frame.size(), content.data(), content.size()));
  ZSTD_freeCCtx(context);
  return frame;
}

// One raw block in a frame whose header is written out: `descriptor` is the
// header's bytes after the magic number (descriptor byte, window byte, ...).
std::string raw_frame(const std::string& descriptor, const std::string& content) {
  const std::uint64_t last_raw_block = 1 | content.size() << 3;
  return kFrameMagic + descriptor + little_endian(last_raw_block, 3) + content;
}
// Window byte: exponent (log2 of the window minus 10) in the high five bits.
const std::string kWindow128KiB = std::string("\x00", 1) + static_cast<char>(7 << 3);
const std::string kWindow128MiB = std::string("\x00", 1) + static_cast<char>(17 << 3);
const std::string kWindow256MiB = std::string("\x00", 1) + static_cast<char>(18 << 3);
// Single segment with a four-byte content size, no window byte.
const std::string kSingleSegmentOver128MiB = "\xA0" + little_endian(134'217'729, 4);
// A one-byte dictionary identifier, 7.
const std::string kDictionaryFrame = std::string("\x01", 1) + static_cast<char>(7 << 3) + "\x07";

const std::string kSkippableFrame = little_endian(0x184D2A50, 4) + little_endian(4, 4) + "skip";

// Compressible but not trivial, and longer than several pieces and buffers.
std::string sample_content() {
  std::string content;
  for (int i = 0; content.size() < 300'000; ++i) content += "line " + std::to_string(i * 7919 % 100'003) + "\n";
  return content;
}

std::string digest_of(const std::string& content) { return encode_hex(sha256(content)); }

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(Unpack, frames_give_exactly_the_listed_content_or_a_mismatch) {
  const std::string content = sample_content();
  const std::string half = content.substr(0, content.size() / 2);
  const std::string longer = content + content;
  std::string damaged_checksum = compressed_with_checksum(content);
  damaged_checksum.back() ^= 0x01;
  std::string changed = content;
  changed[1000] ^= 0x01;
  // The second frame's header starts two bytes before the first read ends.
  const std::string straddling = raw_frame(kWindow128KiB, content.substr(0, 8192 - 2 - 9));
  const std::string after_straddling = content.substr(8192 - 2 - 9, 1000);
  const std::string cut = compressed(content);
  // The next frame's header is cut six bytes in, and more than a buffer follows.
  const std::string first_of_8186 = raw_frame(kWindow128KiB, content.substr(0, 8186 - 9));
  const std::string after_8186 = compressed(content.substr(8186 - 9));

  struct Case {
    const char* name;
    std::string download;
    std::string content;  // listed size and digest
    Unpacked expected;
    std::optional<std::uint64_t> unpacked_size = std::nullopt;
  };
  const Case cases[] = {
      {"empty download is empty content", "", "", Unpacked::match},
      {"one frame of empty content", compressed(""), "", Unpacked::match},
      {"one frame", compressed(content), content, Unpacked::match},
      {"two frames joined", compressed(half) + compressed(content.substr(half.size())), content, Unpacked::match},
      {"frame header across the read buffer's end", straddling + compressed(after_straddling),
       content.substr(0, 8192 - 2 - 9 + 1000), Unpacked::match},
      {"frame header cut after its first bytes, a full buffer after it", first_of_8186 + after_8186, content,
       Unpacked::match},
      {"damaged content checksum is not compared", damaged_checksum, content, Unpacked::match},
      {"128 MiB window", raw_frame(kWindow128MiB, "hello"), "hello", Unpacked::match},
      {"one byte longer", compressed(content + "x"), content, Unpacked::mismatch, content.size() + 1},
      {"far longer stops one byte past the size", compressed(longer), content, Unpacked::mismatch, content.size() + 1},
      {"one byte shorter", compressed(content.substr(1)), content, Unpacked::mismatch},
      {"one byte changed", compressed(changed), content, Unpacked::mismatch},
      {"skippable frame before", kSkippableFrame + compressed(content), content, Unpacked::mismatch},
      {"skippable frame after", compressed(content) + kSkippableFrame, content, Unpacked::mismatch},
      {"four stray bytes after", compressed(content) + "junk", content, Unpacked::mismatch},
      {"256 MiB window", raw_frame(kWindow256MiB, "hello"), "hello", Unpacked::mismatch},
      {"single segment over 128 MiB", raw_frame(kSingleSegmentOver128MiB, "hello"), "hello", Unpacked::mismatch},
      {"dictionary named", raw_frame(kDictionaryFrame, "hello"), "hello", Unpacked::mismatch},
      {"cut off inside a block", cut.substr(0, cut.size() / 2), content, Unpacked::mismatch},
      {"cut off inside a header", compressed(content) + kFrameMagic, content, Unpacked::mismatch},
      {"not a frame", "this is not zstd", "", Unpacked::mismatch},
  };
  ASSERT_EQ(first_of_8186.size(), 8186U);
  ASSERT_GE(after_8186.size(), 8192U);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempFolder folder;
    const auto download = folder.path() / "d.zst.part";
    const auto unpacked = folder.path() / "d.part";
    write_file(download, c.download);
    const auto result = decompress_download(download, unpacked, c.content.size(), digest_of(c.content));
    ASSERT_TRUE(result.has_value()) << result.error().error_code().message();
    EXPECT_EQ(*result, c.expected);
    if (c.expected == Unpacked::match) {
      // Compared by digest: a failure would print the whole content.
      EXPECT_EQ(digest_of(read_text(unpacked)), digest_of(c.content));
    }
    if (c.unpacked_size) {
      EXPECT_EQ(std::filesystem::file_size(unpacked), *c.unpacked_size);
    }
  }
}

TEST(Unpack, files_that_cannot_be_opened_are_io_errors) {
  const TempFolder folder;
  const auto download = folder.path() / "d.zst.part";
  const auto unpacked = folder.path() / "d.part";
  write_file(download, compressed("hello"));
  std::filesystem::create_directory(unpacked);
  const auto taken = decompress_download(download, unpacked, 5, digest_of("hello"));
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().kind, FileErrorKind::is_a_folder);

  const auto missing =
      decompress_download(folder.path() / "gone.zst.part", folder.path() / "gone.part", 5, digest_of("hello"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, FileErrorKind::not_found);
}

TEST(Unpack, links_at_either_name_are_never_followed) {
  const TempFolder folder;
  const auto download = folder.path() / "d.zst.part";
  const auto unpacked = folder.path() / "d.part";
  const auto outside = folder.path() / "outside";
  write_file(outside, compressed("hello"));

  std::filesystem::create_symlink(outside, download);
  const auto through_link = decompress_download(download, unpacked, 5, digest_of("hello"));
  ASSERT_FALSE(through_link.has_value());
  EXPECT_EQ(through_link.error().kind, FileErrorKind::not_a_regular_file);

  std::filesystem::remove(download);
  write_file(download, compressed("hello"));
  std::filesystem::create_symlink(outside, unpacked);
  EXPECT_EQ(decompress_download(download, unpacked, 5, digest_of("hello")), Unpacked::match);
  EXPECT_EQ(read_text(outside), compressed("hello"));
  EXPECT_FALSE(std::filesystem::is_symlink(unpacked));
  EXPECT_EQ(read_text(unpacked), "hello");
}

TEST(Unpack, blocking_job_hands_its_values_to_the_unpacking) {
  const TempFolder folder;
  const auto download = folder.path() / "d.zst.part";
  const auto unpacked = folder.path() / "d.part";
  write_file(download, compressed("hello"));
  EXPECT_EQ(unpack_file_blocking(download, unpacked, digest_of("hello"), 5), Unpacked::match);
  EXPECT_EQ(unpack_file_blocking(download, unpacked, digest_of("hello"), 4), Unpacked::mismatch);
}

}  // namespace
}  // namespace tarrow
