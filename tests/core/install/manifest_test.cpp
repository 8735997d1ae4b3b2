/*
 * Checks how manifest text is judged: accepted, damaged, or made for a newer contract. The helpers
 * assemble JSON from raw fragments, so a case can spoil one value while the rest of the document
 * stays valid. Each document goes to read_manifest_value together with the build it should
 * describe, and outcome_of folds the result into one of three outcomes for the large table. The
 * last two tests look at the values of accepted manifests instead: equal results from both JSON
 * forms, file order and the build text.
 */
#include "core/install/manifest.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>

namespace tarrow {
namespace {

// Lower-case hex of the full 64 characters, so the default digest doesn't cause a refusal.
const std::string kDigest(64, 'a');

// The path is pasted in without escaping, so a caller has to pass JSON text. The case for a
// backslash gives two of them, which JSON reads as one.
std::string file_entry(std::string_view path, std::string_view sha256 = kDigest) {
  return fmt::format(R"({{"path":"{}","size":1,"sha256":"{}"}})", path, sha256);
}

// Format, build and contract are raw JSON too, which lets a case pass 1.5, true or [2]. The build
// therefore carries its own quotes: R\"(\"57\")\" is text, while \"57\" puts a bare number into
// the document. The defaults fit the build number 57 that the table is read with.
std::string manifest_with(std::string_view files, std::string_view format = "1", std::string_view build = R"("57")",
                          std::string_view contract = "1") {
  return fmt::format(R"({{"format":{},"build":{},"launcher_contract":{},"files":[{}]}})", format, build, contract,
                     files);
}

// All entries share a valid size and digest, so the paths alone decide the outcome.
std::string manifest_of_paths(std::initializer_list<std::string_view> paths) {
  std::string files;
  for (const auto path : paths) {
    if (!files.empty()) files += ',';
    files += file_entry(path);
  }
  return manifest_with(files);
}

// A path of exactly `length` bytes, in segments of at most 200.
std::string path_of_length(std::size_t length) {
  // Each slash counts towards the length. For 4,096, twenty segments of 200 and their nineteen
  // slashes make 4,019 bytes, one more slash makes 4,020, and a last segment of 76 completes it.
  // For 4,097 the last segment is 77. Segments of 200 stay under the 255-byte limit for one
  // segment, so the length of the whole path is what is tested.
  std::string path;
  while (path.size() < length) {
    if (!path.empty()) path += '/';
    path += std::string(std::min<std::size_t>(200, length - path.size()), 'd');
  }
  return path;
}

// A newer manifest is kept apart from a damaged one, even when other parts of it can't be read.
enum class Outcome { accepted, damaged, newer };

struct Case {
  std::string name;
  std::string document;
  Outcome outcome;
};

// Any error other than newer_contract counts as damaged, so the table doesn't tell one kind of
// damage from another.
Outcome outcome_of(const std::expected<Manifest, ManifestError>& read) {
  if (read) return Outcome::accepted;
  return read.error() == ManifestError::newer_contract ? Outcome::newer : Outcome::damaged;
}

// The check for a newer format or contract comes before the others: contract 3 is newer even with
// the path ../x or without files, and format 2 is newer even when the build is a number. If the
// format is repeated, the last value decides this check, so 1 then 2 is newer, while 1 twice
// passes it and is then refused as a repeated key. The check works on the object form only, so an
// array that starts with 2 is damaged.
TEST(ReadManifest, documents_are_accepted_damaged_or_newer_in_the_order_of_the_checks) {
  using enum Outcome;
  // 4294967297 is 2^32 + 1 and would turn into format 1 if cut to 32 bits; 4294967296 would turn
  // into contract 0. Whole numbers past 64 bits are still newer, but negative, fractional or
  // exponent forms are damaged. Among paths, letter case is ignored when looking for clashes, so
  // Data collides with the folder of data/maps/x.bin. Clashes are found by whole segments, so bin2
  // may stand beside bin/game.exe. The order of the files makes no difference to this.
  const std::vector<Case> cases = {
      {"format 1, build 57, contract 1, no files", manifest_with(""), accepted},
      {"contract 0", manifest_with("", "1", R"("57")", "0"), accepted},
      {"trailing white space", manifest_with("") + " \n\t\r", accepted},
      {"unknown keys, even repeated", R"({"x":1,"x":2,"format":1,"build":"57","launcher_contract":0,"files":[]})",
       accepted},
      {"keys in another order", R"({"files":[],"launcher_contract":0,"build":"57","format":1})", accepted},
      {"format 2", manifest_with("", "2"), newer},
      {"contract 3", manifest_with("", "1", R"("57")", "3"), newer},
      {"contract 3 without files", R"({"format":1,"build":"57","launcher_contract":3})", newer},
      {"contract 3 with a bad path", manifest_with(file_entry("../x"), "1", R"("57")", "3"), newer},
      {"format 2 and a build that is a number", manifest_with("", "2", "57"), newer},
      {"format 2 said twice, the last holds",
       R"({"format":1,"format":2,"build":"57","launcher_contract":0,"files":[]})", newer},
      {"format said twice", R"({"format":1,"format":1,"build":"57","launcher_contract":0,"files":[]})", damaged},
      {"a file's path said twice", manifest_with(R"({"path":"a","path":"b","size":1,"sha256":")" + kDigest + "\"}"),
       damaged},
      {"format 0", manifest_with("", "0"), damaged},
      {"format 2.0", manifest_with("", "2.0"), damaged},
      {"format beyond 32 bits is still newer", manifest_with("", "4294967297"), newer},
      {"contract beyond 32 bits in the array form", R"([1,"57",4294967296,[]])", damaged},
      {"format at the last 64-bit value", manifest_with("", "18446744073709551615"), newer},
      {"format one past 64 bits", manifest_with("", "18446744073709551616"), newer},
      {"contract far past 64 bits", manifest_with("", "1", R"("57")", "99999999999999999999999"), newer},
      {"contract past 64 bits without files", R"({"format":1,"build":"57","launcher_contract":18446744073709551616})",
       newer},
      {"format past 64 bits said last holds",
       R"({"format":1,"format":18446744073709551616,"build":"57","launcher_contract":0,"files":[]})", newer},
      {"format past 64 bits said first, 1 holds",
       R"({"format":18446744073709551616,"format":1,"build":"57","launcher_contract":0,"files":[]})", damaged},
      {"a file's size past 64 bits is no contract",
       manifest_with(R"({"path":"a","size":18446744073709551616,"sha256":")" + kDigest + "\"}"), damaged},
      {"contract past 64 bits, negative", manifest_with("", "1", R"("57")", "-18446744073709551616"), damaged},
      {"contract past 64 bits in the array form", R"([1,"57",18446744073709551616,[]])", damaged},
      {"format 1.5", manifest_with("", "1.5"), damaged},
      {"format 2e0", manifest_with("", "2e0"), damaged},
      {"contract 1e30", manifest_with("", "1", R"("57")", "1e30"), damaged},
      {"format as text", manifest_with("", R"("2")"), damaged},
      {"contract true", manifest_with("", "1", R"("57")", "true"), damaged},
      {"contract as a list", manifest_with("", "1", R"("57")", "[2]"), damaged},
      {"contract -1", manifest_with("", "1", R"("57")", "-1"), damaged},
      {"contract as text", manifest_with("", "1", R"("57")", R"("2")"), damaged},
      {"build as a number", manifest_with("", "1", "57"), damaged},
      {"build 057", manifest_with("", "1", R"("057")"), damaged},
      {"build of another number", manifest_with("", "1", R"("58")"), damaged},
      {"files missing", R"({"format":1,"build":"57","launcher_contract":1})", damaged},
      {"text after the document", manifest_with("") + " {}", damaged},
      {"a NUL byte after the document", manifest_with("") + std::string(1, '\0'), damaged},
      {"not JSON", "{", damaged},
      {"array of three", R"([1,"57",0])", damaged},
      {"array of five", R"([1,"57",0,[],1])", damaged},
      {"format 2 in the array form is only unreadable", R"([2,"57",0,[]])", damaged},
      {"a file's path said twice in the array form",
       R"([1,"57",0,[{"path":"a","path":"b","size":1,"sha256":")" + kDigest + "\"}]]", damaged},
      {"a file's size said twice in the array form",
       R"([1,"57",0,[{"path":"a","size":1,"size":2,"sha256":")" + kDigest + "\"}]]", damaged},
      {"a file's sha256 said twice in the array form",
       R"([1,"57",0,[{"path":"a","size":1,"sha256":")" + kDigest + R"(","sha256":")" + kDigest + "\"}]]", damaged},
      {"the same file's keys once each in the array form",
       R"([1,"57",0,[{"path":"a","size":1,"sha256":")" + kDigest + "\"}]]", accepted},
      {"file size negative", manifest_with(R"({"path":"a","size":-1,"sha256":")" + kDigest + "\"}"), damaged},
      {"file size fractional", manifest_with(R"({"path":"a","size":1.5,"sha256":")" + kDigest + "\"}"), damaged},
      {"file of two elements", manifest_with(R"(["a",1])"), damaged},
      {"file without sha256", manifest_with(R"({"path":"a","size":1})"), damaged},
      {"path a//b", manifest_of_paths({"a//b"}), damaged},
      {"path /a", manifest_of_paths({"/a"}), damaged},
      {"path a/", manifest_of_paths({"a/"}), damaged},
      {"path ./a", manifest_of_paths({"./a"}), damaged},
      {"path a/../b", manifest_of_paths({"a/../b"}), damaged},
      {"path a\\b", manifest_of_paths({R"(a\\b)"}), damaged},
      {"path with a space", manifest_of_paths({"a b"}), damaged},
      {"path with a colon", manifest_of_paths({"c:a"}), damaged},
      {"path with a non-ASCII letter", manifest_of_paths({"caf\xc3\xa9"}), damaged},
      {"empty path", manifest_of_paths({""}), damaged},
      {"letters, digits, dots, underscores, dashes", manifest_of_paths({"a.b/c_d-e", "x/.../Y9"}), accepted},
      {"one path in two cases", manifest_of_paths({"Bin/Game.exe", "bin/game.exe"}), damaged},
      {"a file that is another's folder", manifest_of_paths({"bin", "bin/game.exe"}), damaged},
      {"the folder listed after its file", manifest_of_paths({"bin/game.exe", "bin"}), damaged},
      {"a file that is a deeper folder in another case", manifest_of_paths({"Data", "data/maps/x.bin"}), damaged},
      {"a folder two levels up", manifest_of_paths({"data/maps", "data/maps/x.bin"}), damaged},
      {"a file beside a folder of a similar name", manifest_of_paths({"bin2", "bin/game.exe"}), accepted},
      {"a segment of 255 bytes", manifest_of_paths({std::string(255, 'a')}), accepted},
      {"a segment of 256 bytes", manifest_of_paths({"bin/" + std::string(256, 'a')}), damaged},
      {"a segment of 300 bytes", manifest_of_paths({std::string(300, 'a') + "/game.exe"}), damaged},
      {"a path of 4,096 bytes", manifest_of_paths({path_of_length(4096)}), accepted},
      {"a path of 4,097 bytes", manifest_of_paths({path_of_length(4097)}), damaged},
      {"digest in upper case", manifest_with(file_entry("a", std::string(64, 'A'))), damaged},
      {"digest of 63 characters", manifest_with(file_entry("a", std::string(63, 'a'))), damaged},
      {"digest of 65 characters", manifest_with(file_entry("a", std::string(65, 'a'))), damaged},
      {"digest with a letter past f", manifest_with(file_entry("a", std::string(63, 'a') + "g")), damaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every document is read as build 57, which is why \"58\" and \"057\" are refused.
    EXPECT_EQ(outcome_of(read_manifest_value(c.document, 57)), c.outcome);
  }
}

TEST(ReadManifest, the_array_form_reads_like_the_object_form) {
  // Uses both ends of the hex digits, 0 and f.
  const std::string digest = std::string(32, '0') + std::string(32, 'f');
  const auto from_array = read_manifest_value(fmt::format(R"([1,"57",0,[["Bin/Game.exe",12,"{}"]]])", digest), 57);
  // The keys are in a different order from the array's elements, so equal results show that object
  // values are matched by name.
  const auto from_object = read_manifest_value(
      manifest_with(fmt::format(R"({{"sha256":"{}","size":12,"path":"Bin/Game.exe"}})", digest), "1", R"("57")", "0"),
      57);
  ASSERT_TRUE(from_array);
  ASSERT_TRUE(from_object);
  // The path keeps its capitals, although clashes between paths are found without regard to case.
  const Manifest expected{1, "57", 0, {File{"Bin/Game.exe", 12, digest}}};
  EXPECT_EQ(*from_array, expected);
  EXPECT_EQ(*from_object, expected);
}

TEST(ReadManifest, files_keep_their_order_and_the_build_is_compared_as_decimal_text) {
  const auto read =
      read_manifest_value(R"({"format":1,"build":"18446744073709551615","launcher_contract":1,"files":[)" +
                              file_entry("b") + "," + file_entry("A") + "]}",
                          18446744073709551615ULL);
  // The list has b before A. Sorting by bytes or without regard to case would both put A first, so
  // this order survives only if the files aren't sorted.
  ASSERT_TRUE(read);
  ASSERT_EQ(read->files.size(), 2U);
  EXPECT_EQ(read->files[0].path, "b");
  EXPECT_EQ(read->files[1].path, "A");
  // Build 0 is an ordinary build whose text is \"0\". Together with the largest 64-bit value
  // above, it covers both ends of the range.
  EXPECT_EQ(outcome_of(read_manifest_value(manifest_with("", "1", R"("0")"), 0)), Outcome::accepted);
}

}  // namespace
}  // namespace tarrow
