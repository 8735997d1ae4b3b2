#pragma once

// The two builds that the placing test swaps in, in turn, under kills: known
// alike to the test and to the child program that stages and places them, so
// the test knows both records to the byte. Each build has files of its own and
// files at the same paths with other contents, sizes and times.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/install/installed_record.hpp"
#include "core/install/manifest.hpp"
#include "core/install/server_folder.hpp"
#include "core/shell/codec.hpp"

namespace tarrow::crash_testing {

inline constexpr int kFilesPerBuild = 300;
inline constexpr std::string_view kServer = "alpha";

struct BuildFile {
  File file;
  std::string content;
  // Nanoseconds since 1970: staged with this last-write time, which placing
  // keeps, so the record's stamps are known in advance.
  std::uint64_t modified = 0;
};

inline std::string build_number(char build) { return build == 'a' ? "100" : "101"; }
inline std::string manifest_digest(char build) { return std::string(64, build); }

inline std::string path_of(char build, int index) {
  if (index == 0) return "tarrow.exe";
  if (index % 5 == 0)
    return std::string(1, build) + "-only/" + std::to_string(index % 7) + "/file-" + std::to_string(index) + ".dat";
  return "shared/" + std::to_string(index % 12) + "/file-" + std::to_string(index) + ".pak";
}

inline std::vector<BuildFile> build_files(char build) {
  std::vector<BuildFile> files;
  for (int index = 0; index < kFilesPerBuild; ++index) {
    const std::string line = std::string(1, build) + " " + std::to_string(index) + "\n";
    std::string content;
    const std::size_t size = 200 + static_cast<std::size_t>(index) * 3 + (build == 'a' ? 0 : 17);
    while (content.size() < size) content += line;
    content.resize(size);
    File file{path_of(build, index), content.size(), encode_hex(sha256(content))};
    const std::uint64_t seconds = (build == 'a' ? 1'600'000'000 : 1'650'000'000) + static_cast<std::uint64_t>(index);
    files.push_back({std::move(file), std::move(content), seconds * 1'000'000'000 + 123'456'789});
  }
  return files;
}

inline std::vector<File> manifest_files(const std::vector<BuildFile>& files) {
  std::vector<File> listed;
  for (const BuildFile& file : files) listed.push_back(file.file);
  return listed;
}

// The record placing must write for `build`, stamps in the manifest's order.
inline Record expected_record(char build) {
  Record record{manifest_digest(build), build_number(build), 0, {}};
  for (const BuildFile& file : build_files(build)) {
    record.size += file.file.size;
    record.files.push_back({file.file.path, file.file.size, file.modified});
  }
  return record;
}

inline ServerFolder folder_of(const std::filesystem::path& data_folder) { return *server_folder(data_folder, kServer); }

// Writes every file of the build under its digest in the staging folder.
inline bool stage(const ServerFolder& paths, char build) {
  std::filesystem::create_directories(paths.staging);
  for (const BuildFile& file : build_files(build)) {
    const std::filesystem::path staged = paths.staging / file.file.sha256;
    std::ofstream(staged, std::ios::binary | std::ios::trunc) << file.content;
    const auto nanos = static_cast<long>(file.modified % 1'000'000'000);
    const timespec times[2] = {{static_cast<time_t>(file.modified / 1'000'000'000), nanos},
                               {static_cast<time_t>(file.modified / 1'000'000'000), nanos}};
    if (::utimensat(AT_FDCWD, staged.c_str(), times, 0) != 0) return false;
  }
  return true;
}

}  // namespace tarrow::crash_testing
