#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

// One file of a build.
struct File {
  std::string path;  // relative to the client folder, "/" between segments
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
  bool operator==(const File&) const = default;
};

struct Manifest {
  std::uint32_t format = 0;
  std::string build;
  std::uint32_t launcher_contract = 0;
  std::vector<File> files;
  bool operator==(const Manifest&) const = default;
};

enum class ManifestError : std::uint8_t {
  damaged,         // not a usable manifest
  newer_contract,  // the build needs a newer launcher
};

[[nodiscard]] std::expected<Manifest, ManifestError> read_manifest_value(std::string_view document,
                                                                         std::uint64_t listed_build);

}  // namespace tarrow
