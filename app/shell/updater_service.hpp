#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

#include "core/update/self_update.hpp"

namespace tarrow {

// The shell's updater service: it holds the "updater" configuration of the
// application context. Checking and downloading are the update task's;
// installing a verified package is this service's.
class UpdaterService {
 public:
  UpdaterService() = default;
  explicit UpdaterService(nlohmann::json configuration) : configuration_(std::move(configuration)) {}

  [[nodiscard]] const nlohmann::json& configuration() const { return configuration_; }

  // Checks the package again, starts its installer and ends the process with
  // exit code 0; returns only with an error.
  [[nodiscard]] std::expected<void, std::string> install_update_package(const PendingUpdate& update);

 private:
  nlohmann::json configuration_ = nlohmann::json::object();
};

}  // namespace tarrow
