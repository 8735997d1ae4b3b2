#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/shell/files.hpp"

namespace tarrow {

class Runtime;

// Told the length of every chunk read, so the caller can count progress.
using ChunkCounter = std::function<void(std::uint64_t bytes)>;

// Two lower-case hexadecimal digits per byte.
[[nodiscard]] std::string hex_digest_text(std::string_view bytes);

// Blocking: streams the file through one 1 MiB buffer; every chunk is hashed
// and counted.
[[nodiscard]] FileResult<std::string> hash_file_sha256(const std::filesystem::path& file, const ChunkCounter& count);

// Hashes on the runtime's blocking pool; any failure counts as no match.
asio::awaitable<bool> file_matches_digest(Runtime& runtime, std::filesystem::path file, std::string expected_digest,
                                          ChunkCounter count);

}  // namespace tarrow
