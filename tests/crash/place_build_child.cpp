// Stages a build and places it in the data folder's client folder, for the
// test that kills this program while it places:
//
//   place_build_child DATA_FOLDER a|b
//
// Says "placing" on standard output just before placing begins and "placed"
// once the record is written; exits 0 only when the record is the expected one.

#include <unistd.h>

#include <set>
#include <string>
#include <string_view>

#include "core/install/placing.hpp"
#include "kill_builds.hpp"

namespace {

bool say(std::string_view line) { return ::write(STDOUT_FILENO, line.data(), line.size()) == std::ssize(line); }

}  // namespace

int main(int argc, char** argv) {
  using namespace tarrow;
  using namespace tarrow::crash_testing;
  if (argc != 3 || (std::string_view(argv[2]) != "a" && std::string_view(argv[2]) != "b")) return 64;
  const char build = argv[2][0];
  const ServerFolder paths = folder_of(argv[1]);
  if (!stage(paths, build)) return 65;
  // Placing flushes the file system before its record; what staging left
  // unwritten would make that flush, and so the time placing takes, vary.
  if (!sync_file_system(paths.staging)) return 65;
  const auto files = manifest_files(build_files(build));
  std::set<std::string, std::less<>> to_place;
  for (const File& file : files) to_place.insert(file.path);

  if (!say("placing\n")) return 66;
  const auto placed = place_build_in_folder(paths, manifest_digest(build), build_number(build), files, to_place);
  if (!placed) return 67;
  if (*placed != expected_record(build)) return 68;
  return say("placed\n") ? 0 : 66;
}
