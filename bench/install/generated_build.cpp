#include "generated_build.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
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

}  // namespace

std::uint64_t StoredBuild::total_size() const {
  std::uint64_t total = 0;
  for (const auto& file : files) total += file.size;
  return total;
}

std::vector<FileLayout> build_layout() {
  std::vector<FileLayout> layout;
  auto add = [&layout](std::string path, std::uint64_t size, ContentKind kind) {
    layout.push_back({std::move(path), size, kind, layout.size() + 1});
  };
  add("tarrow.exe", 24 * kMiB + 4321, ContentKind::text);
  for (std::size_t i = 0; i < 6; ++i) add(fmt::format("data/pack{:02}.pak", i), 48 * kMiB + i * 7919, kind_of(i));
  for (std::size_t i = 0; i < 20; ++i) {
    add(fmt::format("data/maps/map{:02}.bin", i), 8 * kMiB - i * 4099, kind_of(i + 1));
  }
  for (std::size_t i = 0; i < 30; ++i) {
    add(fmt::format("data/sounds/sound{:02}.ogg", i), 512 * kKiB + i * 97 * kKiB + i, kind_of(i + 2));
  }
  for (std::size_t i = 0; i < 23; ++i) {
    add(fmt::format("config/part{:02}.cfg", i), kKiB + i * i * 397, kind_of(i));
  }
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
