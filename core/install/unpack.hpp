#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "core/shell/files.hpp"

namespace tarrow {

enum class Unpacked : std::uint8_t { match, mismatch };

// An I/O error carries the system's error.
using UnpackResult = std::expected<Unpacked, FileError>;

// Unpacks a Zstandard download frame by frame into `unpacked` and says
// whether the content is exactly `size` bytes with SHA-256 `digest`.
[[nodiscard]] UnpackResult decompress_download(const std::filesystem::path& download,
                                               const std::filesystem::path& unpacked, std::uint64_t size,
                                               std::string_view digest);

// The blocking-pool job around decompress_download. Never throws: anything
// thrown inside is an I/O error.
[[nodiscard]] UnpackResult unpack_file_blocking(const std::filesystem::path& download,
                                                const std::filesystem::path& unpacked, std::string_view digest,
                                                std::uint64_t size) noexcept;

}  // namespace tarrow
