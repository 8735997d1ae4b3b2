#pragma once

// The real launcher signed in against the loopback sign-in domain, launcher
// API and download store, with the development backend's demo servers and
// their real builds; helpers to drive `repair` and to look at the client
// folder, its staging folder and its installed record.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api_server.hpp"
#include "core/shell/codec.hpp"
#include "demo_builds.hpp"
#include "download_store.hpp"
#include "support/identity_login.hpp"
#include "support/launcher_with_backend.hpp"

namespace tarrow {

inline constexpr std::string_view kSorrel = "tarrow-sorrel";
inline constexpr std::string_view kStaging = "staging";

inline std::string digest_of(std::string_view content) { return encode_hex(sha256(content)); }

// Every regular file under `folder` by its "/"-separated relative path, with
// its bytes; other entries (links among them) by their path with "<other>".
inline std::map<std::string, std::string> files_in(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const auto status = it->symlink_status();
    if (std::filesystem::is_directory(status)) continue;
    const std::string relative = std::filesystem::relative(it->path(), folder).generic_string();
    files[relative] = std::filesystem::is_regular_file(status) ? read_text(it->path()) : "<other>";
  }
  return files;
}

inline std::map<std::string, std::string> files_of(const std::vector<dev::BuildFile>& build) {
  std::map<std::string, std::string> files;
  for (const auto& file : build) files[file.path] = file.content;
  return files;
}

inline std::uint64_t size_of(const std::vector<dev::BuildFile>& build) {
  std::uint64_t total = 0;
  for (const auto& file : build) total += file.content.size();
  return total;
}

// The installed record exactly as placing writes it, from the files' own
// sizes and last-write times on disk.
inline std::string expected_record(const dev::ListBuild& listed, const std::vector<dev::BuildFile>& build,
                                   const std::filesystem::path& folder) {
  std::string text = "{\n  \"manifestSha256\": \"" + listed.manifest_sha256 + "\",\n  \"build\": \"" +
                     std::to_string(listed.number) + "\",\n  \"size\": " + std::to_string(size_of(build)) +
                     ",\n  \"files\": [\n";
  for (std::size_t i = 0; i < build.size(); ++i) {
    struct stat info {};
    const std::string path = (folder / build[i].path).string();
    if (::stat(path.c_str(), &info) != 0) return "no file " + path;
    const std::uint64_t modified = static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1'000'000'000U +
                                   static_cast<std::uint64_t>(info.st_mtim.tv_nsec);
    text += "    {\n      \"path\": \"" + build[i].path + "\",\n      \"size\": " + std::to_string(info.st_size) +
            ",\n      \"modified\": " + std::to_string(modified) + "\n    }" + (i + 1 < build.size() ? ",\n" : "\n");
  }
  return text + "  ]\n}";
}

inline unsigned mode_of(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777U;
}

// One install row of a kept "installs" event, by what it shows.
struct InstallStep {
  std::uint64_t revision = 0;
  std::string phase;  // "FileList", "Checking", "Downloading", "Placing", "Failed" or "none"
  nlohmann::json row;
};

class InstallsThroughTheLauncher : public LauncherWithBackendTest {
 protected:
  void SetUp() override {
    LauncherWithBackendTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(api.start());
    ASSERT_TRUE(store.start());
    servers = dev::demo_servers();
    dev::publish_demo_builds(store, servers);
    list_servers();
    environment["TARROW_LAUNCHER_API_URL"] = api.url();
    environment["TARROW_LAUNCHER_LIST_KEY"] = api.list_key_text();
  }

  void list_servers() { api.set_answer(dev::demo_answer(store, servers)); }
  dev::ListedServer& sorrel() { return servers.at(1); }

  // Lists `build` as sorrel's running build on a newer list and has the
  // launcher fetch it, when it runs.
  void list_sorrel_build(const dev::ListBuild& build) {
    sorrel().running = build;
    sorrel().next.reset();
    ++sorrel().sequence;
    list_servers();
    if (!launcher || !launcher->running()) return;
    EXPECT_EQ(driver->invoke("refresh_servers"), nlohmann::json::array({"ok", "null"}));
    ASSERT_TRUE(wait_for_sorrel_listed(build.number));
  }

  std::filesystem::path client_folder() const { return folders.data() / "servers" / std::string(kSorrel); }
  std::filesystem::path staging_folder() const {
    return folders.data() / "servers" / (std::string(kSorrel) + ".download");
  }
  std::filesystem::path record_file() const {
    return folders.data() / "servers" / (std::string(kSorrel) + ".installed.json");
  }

  // Starts the launcher, signs in through the browser and waits until
  // sorrel is listed with its running build.
  void start_and_sign_in() {
    start_launcher();
    sign_in_through_the_browser();
    ASSERT_TRUE(wait_for_sorrel_listed(sorrel().running->number));
  }
  // The same for a later run, which signs in from the stored login.
  void restart_signed_in() {
    start_launcher();
    ASSERT_TRUE(wait_for_sign_in_screen("signedIn"));
    ASSERT_TRUE(wait_for_sorrel_listed(sorrel().running->number));
  }

  void sign_in_through_the_browser() {
    ASSERT_TRUE(wait_for_sign_in_screen("signedOut"));
    const std::size_t opened_before = lines_of(opened_pages()).size();
    EXPECT_EQ(driver->invoke("sign_in"), nlohmann::json::array({"ok", "null"}));
    ASSERT_TRUE(eventually([&] { return lines_of(opened_pages()).size() == opened_before + 1; }));
    const auto login = follow_sign_in_page(lines_of(opened_pages()).back());
    ASSERT_TRUE(login);
    LauncherProcess second(kLauncher, environment, {login->link});
    EXPECT_EQ(second.wait_for_exit(), 0);
    ASSERT_TRUE(wait_for_sign_in_screen("signedIn"));
  }

  // Sorrel's row of the servers view once it shows `build` as running.
  std::optional<nlohmann::json> sorrel_row() {
    const auto snapshot = driver->view("servers_view");
    if (!snapshot.is_object()) return std::nullopt;
    for (const auto& row : snapshot["view"]["servers"]) {
      if (row["id"] == kSorrel) return row;
    }
    return std::nullopt;
  }
  bool wait_for_sorrel_listed(std::uint64_t build) {
    return eventually([&] {
      const auto row = sorrel_row();
      return row && (*row)["build"] == std::to_string(build) && (*row)["status"]["kind"] == "online";
    });
  }

  // Listens on the page's bridge as the page does, keeping every "installs" payload.
  void keep_installs_events() {
    const auto listened = driver->execute_async(
        "const done = arguments[arguments.length - 1];"
        "window.__installsEvents = [];"
        "const handler = window.__LAUNCHER__.registerCallback((e) => window.__installsEvents.push(e.payload));"
        "window.__LAUNCHER__.invoke('plugin:event|listen', {event: 'installs', target: {kind: 'Any'}, handler})"
        "  .then(() => done(true), (error) => done(String(error)));");
    ASSERT_EQ(listened.value_or(nullptr), true);
  }
  void forget_installs_events() { (void)driver->execute("window.__installsEvents = []; return true"); }

  // Sorrel's row in each kept "installs" event, in the order they came.
  std::vector<InstallStep> install_steps() {
    const auto events = driver->execute("return window.__installsEvents || []").value_or(nlohmann::json::array());
    std::vector<InstallStep> steps;
    for (const auto& event : events) {
      const auto payload = event.is_string() ? nlohmann::json::parse(event.get<std::string>()) : event;
      InstallStep step{payload["revision"].get<std::uint64_t>(), "none", nullptr};
      const auto& rows = payload["view"]["servers"];
      if (rows.contains(kSorrel)) {
        step.row = rows[std::string(kSorrel)];
        step.phase = phase_of(step.row);
      }
      steps.push_back(std::move(step));
    }
    return steps;
  }
  static std::string phase_of(const nlohmann::json& row) {
    if (row["kind"] == "failed") return "Failed";
    const std::string note = row.value("note", "");
    if (note == "Getting the build's file list") return "FileList";
    if (note.starts_with("Checking the files \u00b7 ")) return "Checking";
    if (note == "Putting the files in place") return "Placing";
    if (note.starts_with("Downloaded.")) return "WaitingForGame";
    return "Downloading";
  }
  // The phases the events went through, repeats folded.
  static std::vector<std::string> phases_of(const std::vector<InstallStep>& steps) {
    std::vector<std::string> phases;
    for (const auto& step : steps) {
      if (phases.empty() || phases.back() != step.phase) phases.push_back(step.phase);
    }
    return phases;
  }

  void repair() { EXPECT_EQ(driver->invoke("repair", {{"server", kSorrel}}), nlohmann::json::array({"ok", "null"})); }

  std::size_t log_count(std::string_view line) {
    const std::string log = read_text(folders.log());
    std::size_t count = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    return count;
  }
  // Waits until the log holds `line` `times` times.
  bool wait_for_log(std::string_view line, std::size_t times = 1) {
    return eventually([&] { return log_count(line) >= times; }, std::chrono::seconds(90));
  }

  // The store's requests for each distinct content of `build`, by digest.
  std::map<std::string, std::size_t> file_requests(const std::vector<dev::BuildFile>& build) {
    std::map<std::string, std::size_t> requests;
    for (const auto& file : build) {
      const std::string digest = digest_of(file.content);
      requests[digest] = store.count(store.file_path(kStaging, digest)).requests;
    }
    return requests;
  }
  std::size_t manifest_requests(std::uint64_t build) {
    return store.count(store.manifest_path(kStaging, build)).requests;
  }

  // Ends the launcher at once, as a crash or a power cut would.
  void kill_launcher() {
    ASSERT_EQ(::kill(launcher->pid(), SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return !launcher->running(); }));
    driver.reset();
    logs += read_text(folders.log());
  }

  dev::LauncherApiServer api{[this](std::string_view token) { return identity.account_of_access_token(token); }};
  dev::DownloadStore store;
  std::vector<dev::ListedServer> servers;
};

}  // namespace tarrow
