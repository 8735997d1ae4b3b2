#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/install/install_failure.hpp"

namespace tarrow {

class InstallSourceCache;
struct InstallsState;
class Runtime;

inline constexpr std::size_t kDownloadsAtOnce = 8;

// One content the build needs and the staging folder lacks.
struct FetchItem {
  std::string digest;
  std::uint64_t size = 0;
};

// The most compressed bytes a file of listed size `size` may take. A listed
// size near 2^64 saturates instead of wrapping round to a tiny bound.
[[nodiscard]] constexpr std::uint64_t download_bound(std::uint64_t size) {
  const std::uint64_t slack = size / 64 + 65'536;
  if (size > std::numeric_limits<std::uint64_t>::max() - slack) return std::numeric_limits<std::uint64_t>::max();
  return size + slack;
}

// A digest's download file and staged file in `folder`: "<name>.zst.part"
// and "<name>". Its unpacked file is the second with ".part" added.
[[nodiscard]] std::pair<std::filesystem::path, std::filesystem::path> zst_part_path(const std::filesystem::path& folder,
                                                                                    std::string_view name);

// Fetches, unpacks and stages every item, at most eight at once, each to its
// end; the kind is that of the first download to end with a failure.
asio::awaitable<std::expected<void, InstallFailure>> download_build_files(Runtime& runtime, InstallsState& installs,
                                                                          InstallSourceCache& source,
                                                                          std::filesystem::path staging,
                                                                          std::string server,
                                                                          std::vector<FetchItem> fetch_list);

}  // namespace tarrow
