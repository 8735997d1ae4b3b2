// A downloaded Zstandard file unpacked against its listed size and digest.
// The input: the size as two bytes (little-endian), the SHA-256 as 32 bytes,
// then the download. The unpacked file never grows past the size and one byte.
#include "core/install/unpack.hpp"
#include "core/install/file_digest.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tarrow::fuzz::require;
  constexpr std::size_t kHead = 2 + 32;
  if (size < kHead) return 0;
  const std::uint64_t listed_size = data[0] | (std::uint64_t{data[1]} << 8);
  const std::string digest = tarrow::hex_digest_text(tarrow::fuzz::as_text(data + 2, 32));
  const auto download = tarrow::fuzz::scratch_folder() / "download.zst";
  const auto unpacked = tarrow::fuzz::scratch_folder() / "unpacked";
  tarrow::fuzz::write_file(download, tarrow::fuzz::as_text(data + kHead, size - kHead));
  const auto result = tarrow::decompress_download(download, unpacked, listed_size, digest);
  require(result.has_value(), "bad data is a mismatch, not an I/O error");
  require(std::filesystem::file_size(unpacked) <= listed_size + 1, "the unpacking is bounded by the size");
  if (*result == tarrow::Unpacked::match)
    require(std::filesystem::file_size(unpacked) == listed_size, "a match has the size");
  return 0;
}
