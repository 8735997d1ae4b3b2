#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "download_store.hpp"

namespace tarrow::bench {

// How a file's bytes compress: not at all, about like program text, or
// almost wholly.
enum class ContentKind : std::uint8_t { random, text, sparse };

// One file of the generated build, before its content exists.
struct FileLayout {
  std::string path;
  std::uint64_t size = 0;
  ContentKind kind = ContentKind::random;
  std::uint64_t seed = 0;
};

// One file as the store holds it and the manifest lists it.
struct StoredFile {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
};

// A build on the store, ready to be listed.
struct StoredBuild {
  std::uint64_t number = 0;
  std::vector<StoredFile> files;
  std::string manifest;  // the listed manifest path
  std::string manifest_sha256;

  [[nodiscard]] std::uint64_t total_size() const;
};

// The build's files: the client program, a few large packs, medium and small
// files in sub-folders, every kind of content at every size, over 512 MiB.
[[nodiscard]] std::vector<FileLayout> build_layout();

[[nodiscard]] std::string file_content(const FileLayout& file);

// Generates every file, compresses it into the store and lists it, on
// several threads; the contents themselves are not kept.
[[nodiscard]] std::vector<StoredFile> store_files(dev::DownloadStore& store, std::string_view group,
                                                  const std::vector<FileLayout>& layout);

// The manifest of `files` under `number`, put on the store.
[[nodiscard]] StoredBuild store_build(dev::DownloadStore& store, std::string_view group, std::uint64_t number,
                                      std::vector<StoredFile> files);

}  // namespace tarrow::bench
