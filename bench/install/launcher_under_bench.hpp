#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api_server.hpp"
#include "core/install/install_job.hpp"
#include "core/install/install_progress.hpp"
#include "core/shell/app_handle.hpp"
#include "core/shell/launcher.hpp"
#include "core/shell/runtime.hpp"
#include "download_store.hpp"
#include "generated_build.hpp"

namespace tarrow::bench {

using BenchClock = std::chrono::steady_clock;

// When an install's entry first showed each phase, as its events tell.
struct PhaseMark {
  std::size_t phase = 0;  // the index of InstallPhase's alternative
  BenchClock::time_point at;
};

// The launcher's state without a window: events other than the installs'
// are dropped, and the installs' phase changes are timed.
class BenchApp final : public AppHandle {
 public:
  BenchApp(Runtime& runtime, Settings settings);

  [[nodiscard]] Launcher* launcher() const override { return launcher_.get(); }
  [[nodiscard]] SelfUpdate* self_update() const override { return nullptr; }
  [[nodiscard]] Runtime& runtime() override { return runtime_; }
  void emit(std::string_view event, std::string payload) override;

  [[nodiscard]] Launcher& state() { return *launcher_; }
  // Starts a new record of phase changes.
  void clear_phase_marks();
  [[nodiscard]] std::vector<PhaseMark> phase_marks();

 private:
  Runtime& runtime_;
  std::unique_ptr<Launcher> launcher_;
  std::mutex mutex_;
  std::optional<std::size_t> last_phase_;
  std::vector<PhaseMark> marks_;
};

// The real launcher API and download store on loopback, one server "alpha"
// of group "eu", and the launcher's servers and installs states over them.
class LauncherUnderBench {
 public:
  static constexpr std::string_view kGroup = "eu";
  static constexpr std::string_view kServer = "alpha";

  explicit LauncherUnderBench(std::filesystem::path data_folder);
  ~LauncherUnderBench();
  LauncherUnderBench(const LauncherUnderBench&) = delete;
  LauncherUnderBench& operator=(const LauncherUnderBench&) = delete;

  [[nodiscard]] dev::DownloadStore& store() { return store_; }
  [[nodiscard]] BenchApp& app() { return *app_; }

  // Publishes a newer list whose running build is `build` and takes it in.
  [[nodiscard]] bool list_build(const StoredBuild& build);
  // Runs install_build for the server, as Play (no repair) or the repair command.
  [[nodiscard]] InstallOutcome install(bool repair);

  [[nodiscard]] std::filesystem::path client_folder() const;
  // Removes the client folder, its staging folder and its installed record.
  void remove_installation() const;

 private:
  std::filesystem::path data_folder_;
  Runtime runtime_;
  std::unique_ptr<BenchApp> app_;
  dev::LauncherApiServer api_;
  dev::DownloadStore store_;
  std::uint64_t sequence_ = 0;
};

}  // namespace tarrow::bench
