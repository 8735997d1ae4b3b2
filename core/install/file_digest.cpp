#include "core/install/file_digest.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "core/shell/codec.hpp"
#include "core/shell/runtime.hpp"

namespace tarrow {
namespace {

// Large enough that a file of gigabytes takes the progress lock once a MiB.
constexpr std::size_t kReadChunkSize = std::size_t{1} << 20;

}  // namespace

std::string hex_digest_text(std::string_view bytes) { return encode_hex(bytes); }

FileResult<std::string> hash_file_sha256(const std::filesystem::path& file, const ChunkCounter& count) {
  auto fd = open_for_reading(file);
  if (!fd) return std::unexpected(fd.error());
  const auto buffer = std::make_unique_for_overwrite<char[]>(kReadChunkSize);
  Sha256 hash;
  for (;;) {
    auto read = read_some(*fd, std::span(buffer.get(), kReadChunkSize), file);
    if (!read) return std::unexpected(read.error());
    if (*read == 0) break;
    hash.update(std::string_view(buffer.get(), *read));
    if (count) count(*read);
  }
  return hex_digest_text(hash.finish());
}

asio::awaitable<bool> file_matches_digest(Runtime& runtime, std::filesystem::path file, std::string expected_digest,
                                          ChunkCounter count) {
  // The blocking pool must not see an exception: a counter or an allocation
  // that throws counts as a failed check.
  auto digest = co_await runtime.run_blocking([&file, &count]() noexcept -> std::optional<std::string> {
    try {
      auto hashed = hash_file_sha256(file, count);
      if (hashed) return std::move(*hashed);
    } catch (...) {
      // Nothing to tell: the file is downloaded anew.
    }
    return std::nullopt;
  });
  co_return digest.has_value() && *digest == expected_digest;
}

}  // namespace tarrow
