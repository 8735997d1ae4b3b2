#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/install/install_job.hpp"
#include "core/install/installed_record.hpp"
#include "core/install/installs_state.hpp"
#include "core/install/placing.hpp"
#include "core/lists/servers_state.hpp"
#include "core/play/play_state.hpp"
#include "core/play/play_task.hpp"
#include "core/shell/files.hpp"
#include "core/shell/launcher.hpp"
#include "core/shell/process.hpp"
#include "core/shell/runtime.hpp"
#include "core/shell/view_snapshot.hpp"
#include "support/eventually.hpp"
#include "support/recording_app.hpp"
#include "support/run_task.hpp"
#include "support/temp_folder.hpp"

namespace tarrow::play_testing {

inline constexpr std::string_view kServer = "alpha";

// An open server running build 7 of the group "eu".
inline ServerList open_server(std::string name = std::string(kServer)) {
  return ServerList{.server = std::move(name),
                    .group = "eu",
                    .sequence = 3,
                    .address = "play.example:7777",
                    .cert_sha256 = std::string(64, 'c'),
                    .running = Build{7, "clients/eu/7/manifest.json", std::string(64, 'a')},
                    .next = std::nullopt,
                    .open = true,
                    .published_at = 1700000000};
}

// A launcher state with a servers state whose lists the test sets by hand,
// an installs state that never needs the store (each client folder it sees
// holds a record that matches its build), and the play state over the given
// spawner. Tests that start clients let them end before the state goes.
class PlayFixture {
 public:
  explicit PlayFixture(std::shared_ptr<ProcessSpawner> spawner) : runtime_(std::make_unique<Runtime>(2, 1)) {
    app_ = std::make_unique<RecordingApp>(*runtime_);
    Settings settings;
    settings.data_folder = folder_.path();
    settings.log_path = folder_.path() / "launcher.log";
    app_->register_launcher(std::move(settings));
    Launcher& launcher = app_->state();
    launcher.servers = std::make_shared<ServersState>(
        *app_, ServersStateParts{.endpoint = {},
                                 .installed_record = no_installed_records(),
                                 .list_key = ListKey::from_bytes(ServerListKey{}).value(),
                                 .accepted = {},
                                 .access_tokens = nullptr,
                                 .signed_in = [] { return true; },
                                 .clock = steady_now});
    AppHandle& app = *app_;
    launcher.installs = std::shared_ptr<InstallsState>(new InstallsState{
        .store = nullptr, .servers = launcher.servers, .progress = InstallProgress([&app](std::string json) {
                                                         app.emit(kInstallsEvent, std::move(json));
                                                       })});
    launcher.play = std::make_shared<PlayState>(
        *app_, PlayStateParts{.ticket = {}, .access_tokens = nullptr, .spawner = std::move(spawner), .timings = {}});
  }

  ~PlayFixture() {
    // A ticket thread keeps its reference to the play state until it has
    // published the client's end.
    eventually([&] { return play_state().lock_play_state()->running == 0 && app_->state().play.use_count() == 1; });
    runtime_->stop();
  }
  PlayFixture(const PlayFixture&) = delete;
  PlayFixture& operator=(const PlayFixture&) = delete;

  [[nodiscard]] RecordingApp& app() { return *app_; }
  [[nodiscard]] Launcher& launcher() { return app_->state(); }
  [[nodiscard]] PlayState& play_state() { return *app_->state().play; }
  [[nodiscard]] const std::filesystem::path& data_folder() const { return folder_.path(); }
  [[nodiscard]] std::filesystem::path client_folder(std::string_view server = kServer) const {
    return folder_.path() / "servers" / server;
  }

  // The lists now hold these states, keyed by their servers.
  void set_lists(std::map<std::string, ListState> lists) {
    launcher().servers->lock_data()->listing = ServerListing{.visible = {}, .lists = std::move(lists)};
  }
  void set_listed(const ServerList& list) { set_lists({{list.server, Listed{list}}}); }

  // A client folder that the install takes as holding `list`'s running
  // build, with `program` (when given) as the client program.
  void install_client(const ServerList& list, std::optional<std::string> program) {
    const auto folder = client_folder(list.server);
    std::filesystem::create_directories(folder);
    Record record{.manifest_sha256 = list.running->manifest_sha256, .build = "7", .size = 0, .files = {}};
    if (program) {
      {
        std::ofstream out(folder / kClientProgramName, std::ios::binary);
        out << *program;
      }
      std::filesystem::permissions(folder / kClientProgramName, std::filesystem::perms::owner_all);
      record.files.push_back(stamp_file(folder, kClientProgramName).value());
    }
    std::ofstream(folder.parent_path() / (list.server + ".installed.json")) << installed_record_json(record);
  }

  // The play task for the server as the list holds it now, run to its end.
  void play_server(std::string_view server = kServer) {
    auto context = server_install_context(launcher(), server, false);
    ASSERT_TRUE(context);
    run_task(app_->runtime(), tarrow::play(*app_, std::move(*context)));
  }

  [[nodiscard]] std::vector<std::string> play_log() const { return app_->log_messages_starting("play: "); }
  [[nodiscard]] std::vector<nlohmann::json> play_views() const {
    std::vector<nlohmann::json> views;
    for (auto& event : app_->json_events(kPlayEvent)) views.push_back(std::move(event));
    return views;
  }

 private:
  TempFolder folder_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<RecordingApp> app_;
};

}  // namespace tarrow::play_testing
