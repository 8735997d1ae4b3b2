#include "generated_build.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "core/install/file_digest.hpp"
#include "core/shell/codec.hpp"

namespace tarrow::bench {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kKiB = std::uint64_t{1} << 10;
constexpr std::size_t kMaxGeneratorThreads = 8;

// xorshift64*: quick, and the same bytes for the same seed on every run.
class Bits {
 public:
  explicit Bits(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 0x2545F4914F6CDD1DULL) {}
  std::uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
  }

 private:
  std::uint64_t state_;
};

void fill_random(std::string& bytes, Bits& bits) {
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    const std::uint64_t word = bits.next();
    std::memcpy(bytes.data() + at, &word, 8);
  }
  const std::uint64_t word = bits.next();
  std::memcpy(bytes.data() + at, &word, bytes.size() - at);
}

// Words of a small vocabulary in lines of varying length: it compresses
// about as well as scripts and configuration do.
void fill_text(std::string& bytes, Bits& bits) {
  static constexpr std::array<std::string_view, 32> kWords = {
      "tarrow", "greywick", "server", "client",  "return", "local", "function", "end",   "if",    "then", "else",
      "player", "entity",   "spawn",  "texture", "mesh",   "0",     "1",        "42",    "1024",  "true", "false",
      "nil",    "=",        "(",      ")",       "{",      "}",     "self",     "value", "index", "map"};
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::uint64_t word_bits = bits.next();
    const std::string_view word = kWords[word_bits & 31];
    const char gap = (word_bits >> 8) % 9 == 0 ? '\n' : ' ';
    const std::size_t length = std::min(word.size(), bytes.size() - at);
    std::memcpy(bytes.data() + at, word.data(), length);
    at += length;
    if (at < bytes.size()) bytes[at++] = gap;
  }
}

// Zeros with a few random bytes every 4 KiB, like padded asset tables.
void fill_sparse(std::string& bytes, Bits& bits) {
  constexpr std::size_t kStride = 4096;
  for (std::size_t at = 0; at < bytes.size(); at += kStride) {
    const std::uint64_t word = bits.next();
    std::memcpy(bytes.data() + at, &word, std::min<std::size_t>(8, bytes.size() - at));
  }
}

ContentKind kind_of(std::size_t index) { return static_cast<ContentKind>(index % 3); }

std::string hex_sha256_of(std::string_view content) { return hex_digest_text(sha256(content)); }

constexpr std::size_t kDefaultFileCount = 80;

// The sorts of file beside the one client program, in their order in the
// layout: packs, maps, sounds and configs. The default counts are the
// weights; the fewest keep the changed map and sound in every build.
struct FileSort {
  std::size_t weight = 0;
  std::size_t fewest = 0;
};
constexpr std::array<FileSort, 4> kSorts = {{{6, 0}, {20, 3}, {30, 6}, {23, 0}}};

// Shares `others` files among the sorts by weight: the floors of the
// shares, then the files left over to the sorts furthest below their share,
// or taken from those furthest above it where the fewest pushed the sum over.
std::array<std::size_t, kSorts.size()> counts_of_sorts(std::size_t others) {
  std::size_t weights = 0;
  for (const FileSort& sort : kSorts) weights += sort.weight;
  std::array<std::size_t, kSorts.size()> counts{};
  std::size_t total = 0;
  for (std::size_t k = 0; k < kSorts.size(); ++k) {
    counts[k] = std::max(kSorts[k].fewest, others * kSorts[k].weight / weights);
    total += counts[k];
  }
  // In 1/weights of a file, so it stays whole.
  auto shortfall = [&](std::size_t k) {
    return static_cast<std::int64_t>(others * kSorts[k].weight) - static_cast<std::int64_t>(counts[k] * weights);
  };
  for (; total < others; ++total) {
    std::size_t most = 0;
    for (std::size_t k = 1; k < kSorts.size(); ++k) {
      if (shortfall(k) > shortfall(most)) most = k;
    }
    ++counts[most];
  }
  for (; total > others; --total) {
    std::optional<std::size_t> least;
    for (std::size_t k = 0; k < kSorts.size(); ++k) {
      if (counts[k] > kSorts[k].fewest && (!least || shortfall(k) < shortfall(*least))) least = k;
    }
    --counts[*least];
  }
  return counts;
}

// The sizes repeat every 20 maps, 30 sounds and 23 configs, so a build of
// many files doesn't grow its small files without bound.
std::vector<FileLayout> base_layout(std::size_t file_count) {
  const auto counts = counts_of_sorts(file_count - 1);
  std::vector<FileLayout> layout;
  auto add = [&layout](std::string path, std::uint64_t size, ContentKind kind) {
    layout.push_back({std::move(path), size, kind, layout.size() + 1});
  };
  add("tarrow.exe", 24 * kMiB + 4321, ContentKind::text);
  for (std::size_t i = 0; i < counts[0]; ++i)
    add(fmt::format("data/pack{:02}.pak", i), 48 * kMiB + i * 7919, kind_of(i));
  for (std::size_t i = 0; i < counts[1]; ++i) {
    add(fmt::format("data/maps/map{:02}.bin", i), 8 * kMiB - (i % 20) * 4099, kind_of(i + 1));
  }
  for (std::size_t i = 0; i < counts[2]; ++i) {
    add(fmt::format("data/sounds/sound{:02}.ogg", i), 512 * kKiB + (i % 30) * 97 * kKiB + i, kind_of(i + 2));
  }
  for (std::size_t i = 0; i < counts[3]; ++i) {
    add(fmt::format("config/part{:02}.cfg", i), kKiB + (i % 23) * (i % 23) * 397, kind_of(i));
  }
  return layout;
}

std::uint64_t total_of(const std::vector<FileLayout>& layout) {
  std::uint64_t total = 0;
  for (const auto& file : layout) total += file.size;
  return total;
}

// Every size in proportion, at least one byte; the few bytes rounding
// leaves over or short go to or come from the largest files.
void scale_to(std::vector<FileLayout>& layout, std::uint64_t total) {
  const auto base_total = static_cast<long double>(total_of(layout));
  for (auto& file : layout) {
    const long double share = static_cast<long double>(file.size) * static_cast<long double>(total) / base_total;
    file.size = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(share));
  }
  std::vector<FileLayout*> largest_first;
  for (auto& file : layout) largest_first.push_back(&file);
  std::stable_sort(largest_first.begin(), largest_first.end(),
                   [](const FileLayout* a, const FileLayout* b) { return a->size > b->size; });
  const std::uint64_t scaled = total_of(layout);
  if (scaled <= total) {
    largest_first.front()->size += total - scaled;
    return;
  }
  std::uint64_t excess = scaled - total;
  for (FileLayout* file : largest_first) {
    const std::uint64_t taken = std::min(file->size - 1, excess);
    file->size -= taken;
    excess -= taken;
    if (excess == 0) return;
  }
}

}  // namespace

std::uint64_t StoredBuild::total_size() const {
  std::uint64_t total = 0;
  for (const auto& file : files) total += file.size;
  return total;
}

BuildShape default_build_shape() {
  const std::vector<FileLayout> layout = base_layout(kDefaultFileCount);
  return {total_of(layout), layout.size()};
}

std::expected<std::vector<FileLayout>, std::string> build_layout(const BuildShape& shape) {
  if (shape.file_count < kFewestFiles) {
    return std::unexpected(fmt::format("a build needs at least {} files, as the update measurement replaces {} and {}",
                                       kFewestFiles, kChangedPaths[0], kChangedPaths[1]));
  }
  if (shape.total_size < shape.file_count) {
    return std::unexpected(
        fmt::format("{} files need at least {} bytes, one for each file", shape.file_count, shape.file_count));
  }
  std::vector<FileLayout> layout = base_layout(shape.file_count);
  scale_to(layout, shape.total_size);
  return layout;
}

std::string file_content(const FileLayout& file) {
  std::string bytes(file.size, '\0');
  Bits bits(file.seed);
  switch (file.kind) {
    case ContentKind::random: fill_random(bytes, bits); break;
    case ContentKind::text: fill_text(bytes, bits); break;
    case ContentKind::sparse: fill_sparse(bytes, bits); break;
  }
  return bytes;
}

std::vector<StoredFile> store_files(dev::DownloadStore& store, std::string_view group,
                                    const std::vector<FileLayout>& layout) {
  std::vector<StoredFile> files(layout.size());
  std::atomic<std::size_t> next = 0;
  auto work = [&] {
    for (std::size_t i = next++; i < layout.size(); i = next++) {
      const std::string content = file_content(layout[i]);
      files[i] = {layout[i].path, layout[i].size, store.put_file(group, content)};
    }
  };
  const std::size_t count = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxGeneratorThreads);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < count; ++i) threads.emplace_back(work);
  }
  return files;
}

StoredBuild store_build(dev::DownloadStore& store, std::string_view group, std::uint64_t number,
                        std::vector<StoredFile> files) {
  nlohmann::ordered_json listed = nlohmann::ordered_json::array();
  for (const auto& file : files) listed.push_back({{"path", file.path}, {"size", file.size}, {"sha256", file.sha256}});
  const nlohmann::ordered_json manifest = {
      {"format", 1}, {"build", std::to_string(number)}, {"launcher_contract", 1}, {"files", listed}};
  std::string document = manifest.dump();
  std::string digest = hex_sha256_of(document);
  std::string path = store.put_manifest(group, number, std::move(document));
  return {number, std::move(files), std::move(path), std::move(digest)};
}

}  // namespace tarrow::bench
