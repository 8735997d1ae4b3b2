#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "core/update/self_update.hpp"

namespace tarrow {

// The shell's updater service: it holds the "updater" configuration of the
// application context. Checking and downloading are the update task's;
// installing a verified package is this service's.
class UpdaterService {
 public:
  // What installing needs of the shell.
  struct InstallHooks {
    // Holds the package's private folder when the user's runtime folder
    // cannot (unset, open to others, or mounted without execution).
    std::function<std::filesystem::path()> data_folder;
    // The shell's clean-up before its process ends: the log closed.
    std::function<void()> clean_up;
  };

  UpdaterService() = default;
  explicit UpdaterService(nlohmann::json configuration) : configuration_(std::move(configuration)) {}

  [[nodiscard]] const nlohmann::json& configuration() const { return configuration_; }
  void set_install_hooks(InstallHooks hooks) { hooks_ = std::move(hooks); }

  // Checks the package's signature again, writes it to a new private file,
  // starts it with "--passive" in a session of its own, runs the clean-up and
  // ends the process with exit code 0; returns only with an error.
  [[nodiscard]] std::expected<void, std::string> install_update_package(const PendingUpdate& update);

 private:
  nlohmann::json configuration_ = nlohmann::json::object();
  InstallHooks hooks_;
};

}  // namespace tarrow
