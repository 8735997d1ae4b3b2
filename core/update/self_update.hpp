#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/update/update_status.hpp"
#include "core/update/updater_settings.hpp"

namespace tarrow {

// A downloaded and verified update waiting to be installed. The signature
// and the key it was checked with travel along, so the package is checked
// once more right before it starts.
struct PendingUpdate {
  std::string version;
  std::string bytes;
  // What the installer checks the bytes against once more: the release's
  // signature text, the key chosen for it, and the manifest as fetched.
  std::string signature;
  std::string key;
  std::string raw_json;
};

// The self-update's managed state. The update lock is held while "shell" is
// sent, so the page sees status changes in order.
struct SelfUpdate {
  std::optional<std::string> endpoint;
  std::vector<std::string> keys;
  ScriptedState scripted;
  // The shell's updater configuration, as the update check uses it.
  UpdaterConfig service;

  struct Locked {
    std::optional<PendingUpdate> pending;
    UpdateStatus status = UpdateStatus::none;
    std::uint8_t detail = 0;
  };
  mutable std::mutex update_lock;
  Locked locked;
};

}  // namespace tarrow
