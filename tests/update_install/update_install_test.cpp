#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/platform/posix_process_spawner.hpp"
#include "core/update/update_signature.hpp"
#include "support/eventually.hpp"
#include "support/signed_update.hpp"
#include "support/temp_folder.hpp"

namespace tarrow {
namespace {

constexpr int kLauncherRanOn = 3;
constexpr const char* kVersion = "0.2.0";
constexpr const char* kTrustedComment = "timestamp:1767139200\tfile:tarrow-launcher-0.2.0.run\tversion:0.2.0";

// The package: a script that writes down how it was started. What it reads
// of its own descriptors is read before its output is redirected.
std::string package_script(const std::filesystem::path& marker) {
  return "#!/bin/sh\n"
         "stdin=$(readlink /proc/$$/fd/0)\n"
         "stdout=$(readlink /proc/$$/fd/1)\n"
         "stderr=$(readlink /proc/$$/fd/2)\n"
         "leader=no; [ \"$(awk '{print $6}' /proc/$$/stat)\" = \"$$\" ] && leader=yes\n"
         "leaked=closed; [ -e /proc/$$/fd/42 ] && leaked=open\n"
         "{\n"
         "  printf 'arguments:%s\\n' \"$*\"\n"
         "  printf 'argument count:%s\\n' \"$#\"\n"
         "  printf 'program:%s\\n' \"$0\"\n"
         "  printf 'file mode:%s\\n' \"$(stat -c %a \"$0\")\"\n"
         "  printf 'folder mode:%s\\n' \"$(stat -c %a \"$(dirname \"$0\")\")\"\n"
         "  printf 'stdin:%s\\nstdout:%s\\nstderr:%s\\n' \"$stdin\" \"$stdout\" \"$stderr\"\n"
         "  printf 'session leader:%s\\ndescriptor 42:%s\\n' \"$leader\" \"$leaked\"\n"
         "} > '" +
         marker.string() + ".part'\n" + "mv '" + marker.string() + ".part' '" + marker.string() + "'\n";
}

std::map<std::string, std::string> read_marker(const std::filesystem::path& marker) {
  std::map<std::string, std::string> fields;
  std::istringstream text(read_text(marker));
  for (std::string line; std::getline(text, line);) {
    const auto colon = line.find(':');
    if (colon != std::string::npos) fields[line.substr(0, colon)] = line.substr(colon + 1);
  }
  return fields;
}

std::vector<std::string> log_messages(const std::filesystem::path& log) {
  std::vector<std::string> messages;
  std::istringstream text(read_text(log));
  for (std::string line; std::getline(text, line);) messages.push_back(line.substr(line.find("s ") + 2));
  return messages;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The package folders left in `base`.
std::vector<std::filesystem::path> package_folders(const std::filesystem::path& base) {
  std::vector<std::filesystem::path> found;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(base, ignored)) {
    if (entry.path().filename().string().starts_with("tarrow-launcher-update-")) found.push_back(entry.path());
  }
  return found;
}

// One probe launcher with a signed package, its runtime folder set to
// `runtime`.
class ProbeLauncher {
 public:
  ProbeLauncher(const std::filesystem::path& runtime, std::string package) : marker_(temp_.path() / "marker") {
    if (package.empty()) package = package_script(marker_);
    write("package", package);
    write("signature", signer_.signature_text(package, kTrustedComment));
    write("key", signer_.public_key_text());
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  ~ProbeLauncher() { ::unsetenv("XDG_RUNTIME_DIR"); }
  ProbeLauncher(const ProbeLauncher&) = delete;
  ProbeLauncher& operator=(const ProbeLauncher&) = delete;

  // The package's bytes change after they were signed.
  void tamper() {
    std::string package = read_text(folder() / "package");
    package[package.size() / 2] ^= 0x20;
    write("package", package);
  }

  // Runs the probe to its end; its exit code.
  std::optional<int> run() {
    PosixProcessSpawner spawner;
    auto child = spawner.spawn(SpawnRequest{TARROW_UPDATE_INSTALL_PROBE, {folder().string(), kVersion}, {}, {}});
    if (!child) return std::nullopt;
    auto code = (*child)->wait();
    return code ? std::optional<int>(*code) : std::nullopt;
  }

  [[nodiscard]] const std::filesystem::path& folder() const { return temp_.path(); }
  [[nodiscard]] const std::filesystem::path& marker() const { return marker_; }
  [[nodiscard]] std::filesystem::path data_folder() const { return folder() / "data"; }
  [[nodiscard]] std::vector<std::string> log() const { return log_messages(folder() / "launcher.log"); }

 private:
  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(folder() / name, std::ios::binary | std::ios::trunc) << bytes;
  }

  TempFolder temp_;
  UpdateSigner signer_;
  std::filesystem::path marker_;
};

TEST(InstallUpdatePackage, starts_the_package_from_a_private_file_detached_and_ends_the_launcher_with_0) {
  struct Case {
    std::string name;
    // The runtime folder's mode, or none when it is missing.
    std::optional<std::filesystem::perms> runtime_mode;
    bool in_runtime_folder;
  };
  const std::vector<Case> cases{
      {"private runtime folder", std::filesystem::perms::owner_all, true},
      {"runtime folder open to others",
       std::filesystem::perms::owner_all | std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
           std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
       false},
      {"no runtime folder", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder runtime_parent;
    const auto runtime = runtime_parent.path() / "runtime";
    if (c.runtime_mode) {
      std::filesystem::create_directory(runtime);
      std::filesystem::permissions(runtime, *c.runtime_mode);
    }
    ProbeLauncher launcher(runtime, "");

    EXPECT_EQ(launcher.run(), 0);

    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(launcher.marker()); }, std::chrono::seconds(20)));
    const auto marker = read_marker(launcher.marker());
    EXPECT_EQ(marker.at("arguments"), "--passive");
    EXPECT_EQ(marker.at("argument count"), "1");
    EXPECT_EQ(marker.at("file mode"), "700");
    EXPECT_EQ(marker.at("folder mode"), "700");
    EXPECT_EQ(marker.at("stdin"), "/dev/null");
    EXPECT_EQ(marker.at("stdout"), "/dev/null");
    EXPECT_EQ(marker.at("stderr"), "/dev/null");
    EXPECT_EQ(marker.at("session leader"), "yes");
    EXPECT_EQ(marker.at("descriptor 42"), "closed");
    const std::filesystem::path program = marker.at("program");
    const auto base = c.in_runtime_folder ? runtime : launcher.data_folder();
    EXPECT_EQ(program.parent_path().parent_path(), base);
    EXPECT_EQ(read_text(program), package_script(launcher.marker())) << "the package holds the signed bytes";

    EXPECT_TRUE(contains(launcher.log(), "installing update 0.2.0"));
    EXPECT_TRUE(std::filesystem::exists(launcher.folder() / "cleaned-up")) << "the shell's clean-up ran";
    EXPECT_FALSE(std::filesystem::exists(launcher.folder() / "status")) << "the launcher ran on";
  }
}

TEST(InstallUpdatePackage, a_package_changed_after_its_check_is_refused_and_the_launcher_runs_on) {
  TempFolder runtime;
  std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
  ProbeLauncher launcher(runtime.path(), "");
  launcher.tamper();

  EXPECT_EQ(launcher.run(), kLauncherRanOn);

  EXPECT_EQ(read_text(launcher.folder() / "status"), "7\n");
  const auto log = launcher.log();
  EXPECT_TRUE(contains(log, "installing update 0.2.0"));
  EXPECT_TRUE(contains(log, std::string("couldn't install update 0.2.0: the package failed its signature check: ") +
                                std::string(update_signature_error_text(UpdateSignatureError::bad_signature))));
  EXPECT_FALSE(std::filesystem::exists(launcher.folder() / "cleaned-up"));
  EXPECT_TRUE(package_folders(runtime.path()).empty()) << "nothing was written";
  EXPECT_FALSE(std::filesystem::exists(launcher.marker()));
}

TEST(InstallUpdatePackage, a_package_that_cannot_start_leaves_nothing_behind_and_the_launcher_runs_on) {
  TempFolder runtime;
  std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
  // Signed, but no program: no "#!" line and not an executable format.
  ProbeLauncher launcher(runtime.path(), "just some bytes\n");

  EXPECT_EQ(launcher.run(), kLauncherRanOn);

  EXPECT_EQ(read_text(launcher.folder() / "status"), "7\n");
  EXPECT_TRUE(contains(launcher.log(), "couldn't install update 0.2.0: couldn't start the package"));
  EXPECT_FALSE(std::filesystem::exists(launcher.folder() / "cleaned-up")) << "the log stays open";
  EXPECT_TRUE(package_folders(runtime.path()).empty());
}

}  // namespace
}  // namespace tarrow
