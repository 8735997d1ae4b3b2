#pragma once

#include <expected>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/install/installed_record.hpp"
#include "core/install/manifest.hpp"
#include "core/install/server_folder.hpp"
#include "core/shell/files.hpp"

namespace tarrow {

// The client program, at the client folder's root; placing makes it executable.
inline constexpr std::string_view kClientProgramName = "tarrow.exe";

// Blocking. Makes the client folder hold exactly the build and writes its
// record last; the first error ends it.
[[nodiscard]] FileResult<Record> place_build_in_folder(const ServerFolder& paths, std::string_view manifest_digest,
                                                       std::string_view build, std::span<const File> files,
                                                       const std::set<std::string, std::less<>>& paths_to_place);
// Entries of the client folder the manifest does not name ("/"-separated);
// symbolic links below it are entries of their own and never followed, while
// a link at the client folder itself is followed.
[[nodiscard]] FileResult<std::vector<std::string>> sweep_unlisted_files(const std::filesystem::path& client_folder,
                                                                        std::span<const File> files);
// Removes every empty folder below `folder`, never `folder` itself.
[[nodiscard]] FileResult<void> remove_empty_folders(const std::filesystem::path& folder);

}  // namespace tarrow
