#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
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

// The two files an update replaces: a map of random bytes and a text-like sound table.
inline constexpr std::array<std::string_view, 2> kChangedPaths = {"data/maps/map02.bin", "data/sounds/sound05.ogg"};

// The client program, data/maps/map00..02 and data/sounds/sound00..05: the
// fewest files a build holding both changed paths has.
inline constexpr std::size_t kFewestFiles = 10;

// How large a generated build is in all and how many files it has.
struct BuildShape {
  std::uint64_t total_size = 0;
  std::size_t file_count = 0;
};

// 80 files of 529 MiB in all.
[[nodiscard]] BuildShape default_build_shape();

// The build's files: the client program, a few large packs, medium and small
// files in sub-folders, every kind of content at every size. The counts of
// each sort and the sizes keep the proportions of the default shape, which
// they match exactly; the error text says why a shape can't be built.
[[nodiscard]] std::expected<std::vector<FileLayout>, std::string> build_layout(const BuildShape& shape);

[[nodiscard]] std::string file_content(const FileLayout& file);

// Generates every file, compresses it into the store and lists it, on
// several threads; the contents themselves are not kept.
[[nodiscard]] std::vector<StoredFile> store_files(dev::DownloadStore& store, std::string_view group,
                                                  const std::vector<FileLayout>& layout);

// The manifest of `files` under `number`, put on the store.
[[nodiscard]] StoredBuild store_build(dev::DownloadStore& store, std::string_view group, std::uint64_t number,
                                      std::vector<StoredFile> files);

}  // namespace tarrow::bench
