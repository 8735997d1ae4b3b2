/*
 * Makes the demo game's builds in memory and puts them in a download store for the listed servers
 * to point at. publish_demo_builds goes through the servers and, for each pair of group and build
 * number it hasn't met, generates the files, stores them with their manifest and writes the
 * manifest's path and digest back into the server. The data comes from fixed seeds, so the same
 * number and client program give the same contents on a later run. Publishing comes before
 * demo_answer when the servers handed to it are to carry those manifests.
 */
#include "demo_builds.hpp"

#include <fmt/format.h>

#include <openssl/sha.h>
#include <array>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

namespace tarrow::dev {
namespace {

constexpr std::size_t kMebibyte = std::size_t{1024} * 1024;
// The first build whose files differ from the ones before it.
constexpr std::uint64_t kChangedBuild = 1044;

// SplitMix64: a fast generator whose whole state is its seed.
class SeededBytes {
 public:
  explicit SeededBytes(std::string_view seed_text) {
    // FNV-1a of the text, so that each path and version gets its own stream.
    state_ = 0xcbf29ce484222325ULL;
    // The cast keeps a char above 0x7f from being sign-extended where char is signed, which would
    // flip the upper bits and give another stream.
    for (const char c : seed_text) state_ = (state_ ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  }
  std::uint64_t next() {
    // The state only steps by a constant; the mixing below works on a copy. Unsigned arithmetic
    // wraps by definition, so overflow is fine here.
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30U)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27U)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31U);
  }

 private:
  std::uint64_t state_ = 0;
};

// Game data that compresses a little, as packed assets do: six random bits a byte.
std::string data_content(std::string_view path, int version, std::size_t size) {
  // The version is part of the seed: the same path and version repeat the same bytes in every
  // build, and a new version replaces all of the content, not a part.
  SeededBytes bytes(fmt::format("{}#{}", path, version));
  std::string content(size, '\0');
  for (std::size_t at = 0; at < size; at += sizeof(std::uint64_t)) {
    // The mask clears the top two bits of each of the eight bytes, leaving values from 0 to 63.
    const std::uint64_t word = bytes.next() & 0x3f3f3f3f3f3f3f3fULL;
    // The last word is cut to what is left: a size of 20 copies 8, 8 and 4 bytes.
    std::memcpy(content.data() + at, &word, std::min(sizeof word, size - at));
  }
  return content;
}

std::string text_content(std::string_view path, std::size_t lines) {
  static constexpr std::array<std::string_view, 8> kWords = {"tarrow",  "merrow",  "sorrel",  "ember",
                                                             "fenwick", "harbour", "lantern", "greywick"};
  SeededBytes bytes(path);
  std::string content;
  for (std::size_t line = 0; line < lines; ++line) {
    const std::uint64_t pick = bytes.next();
    content += fmt::format("string.{:05} = {} {} {}\n", line, kWords[pick % 8], kWords[(pick >> 8U) % 8],
                           kWords[(pick >> 16U) % 8]);
  }
  return content;
}

std::string sha256_text(std::string_view content) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest.data());
  std::string text;
  for (const unsigned char byte : digest) text += fmt::format("{:02x}", byte);
  return text;
}

}  // namespace

// The outcome is kept for the life of the process, and so is a failure: a program that appears
// after the first call isn't noticed.
const std::optional<std::string>& demo_client_program() {
  // Read once: every build of a run carries the same bytes.
  static const std::optional<std::string> program = []() -> std::optional<std::string> {
    std::ifstream file(TARROW_DEMO_CLIENT_PROGRAM, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // The iterators read past the stream's own flags, so `!file` tells of a failed open, and an
    // empty file needs its own test.
    if (!file || bytes.empty()) return std::nullopt;
    return bytes;
  }();
  return program;
}

std::string_view demo_client_program_path() { return TARROW_DEMO_CLIENT_PROGRAM; }

std::vector<BuildFile> demo_build_files(std::uint64_t number) {
  const auto& program = demo_client_program();
  if (!program) throw std::runtime_error(fmt::format("no game client at {}", demo_client_program_path()));
  // Build 1043 gets the first version of sorrel.pak and the old theme, build 1044 the second
  // version and the new theme.
  const bool changed = number >= kChangedBuild;
  // This path is only a seed and is not in the build; without the number in it, the text is the
  // same for every build.
  const std::string strings = text_content("data/locale/strings.txt", 4096);
  std::vector<BuildFile> files;
  // Each build's program differs, as a real game's does between builds: a
  // stamp after the end of the program, which its loader never reads.
  files.push_back({"tarrow.exe", *program + fmt::format("\ntarrow demo build {}\n", number)});
  files.push_back({"config/defaults.ini", fmt::format("[client]\nbuild = {}\nlanguage = en\n", number)});
  files.push_back({"data/maps/merrow.pak", data_content("data/maps/merrow.pak", 1, 7 * kMebibyte)});
  files.push_back({"data/maps/sorrel.pak", data_content("data/maps/sorrel.pak", changed ? 2 : 1, 6 * kMebibyte)});
  files.push_back({"data/textures/terrain.pak", data_content("data/textures/terrain.pak", 1, 5 * kMebibyte)});
  files.push_back({"data/sounds/ambient.bank", data_content("data/sounds/ambient.bank", 1, 3 * kMebibyte)});
  // The theme changes its path, not just its bytes, so between 1043 and 1044 one file goes and
  // another appears.
  const std::string theme = changed ? "data/sounds/new-theme.bank" : "data/sounds/old-theme.bank";
  files.push_back({theme, data_content(theme, 1, kMebibyte)});
  // Two languages that share one text: one content, two paths.
  files.push_back({"data/locale/en/strings.txt", strings});
  files.push_back({"data/locale/en-gb/strings.txt", strings});
  return files;
}

// Takes the sizes and digests from the contents themselves. The ordered JSON keeps the keys as
// written here, and the manifest's own digest covers this exact text, spacing included.
std::string manifest_document(std::uint64_t number, const std::vector<BuildFile>& files) {
  nlohmann::ordered_json listed = nlohmann::ordered_json::array();
  for (const BuildFile& file : files) {
    listed.push_back({{"path", file.path}, {"size", file.content.size()}, {"sha256", sha256_text(file.content)}});
  }
  const nlohmann::ordered_json manifest = {
      {"format", 1}, {"build", std::to_string(number)}, {"launcher_contract", 1}, {"files", listed}};
  return manifest.dump(2);
}

ListBuild publish_build(DownloadStore& store, std::string_view group, std::uint64_t number,
                        const std::vector<BuildFile>& files) {
  // The files go in before the manifest that names them.
  for (const BuildFile& file : files) (void)store.put_file(group, file.content);
  std::string document = manifest_document(number, files);
  // Taken before the document is moved into the store, since its text can't be relied on
  // afterwards.
  std::string digest = sha256_text(document);
  std::string path = store.put_manifest(group, number, std::move(document));
  return {number, std::move(path), std::move(digest)};
}

void publish_demo_builds(DownloadStore& store, std::vector<ListedServer>& servers) {
  // Servers of one group may run the same build: it is made and put once.
  std::map<std::pair<std::string, std::uint64_t>, ListBuild> published;
  const auto publish = [&](const std::string& group, std::optional<ListBuild>& build) {
    if (!build) return;
    // The key holds the group as well as the number, so two groups with the same build number each
    // get it published for themselves.
    auto [entry, fresh] = published.try_emplace({group, build->number});
    if (fresh) entry->second = publish_build(store, group, build->number, demo_build_files(build->number));
    // Replaces the whole entry, so a manifest path or digest that the server came with is lost;
    // the number stays the same.
    build = entry->second;
  };
  for (ListedServer& server : servers) {
    publish(server.group, server.running);
    publish(server.group, server.next);
  }
}

ApiAnswer demo_answer(DownloadStore& store, const std::vector<ListedServer>& servers) {
  ApiAnswer answer = demo_answer(store.url("/store"), servers);
  std::set<std::string> groups;
  for (const ListedServer& server : servers) groups.insert(server.group);
  // The grants made from the base address give way to the store's own, one for each group however
  // many servers share it, in the set's sorted order.
  answer.downloads.clear();
  for (const std::string& group : groups) answer.downloads.push_back(store.grant(group));
  return answer;
}

}  // namespace tarrow::dev
