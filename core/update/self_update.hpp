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
  // The release's signature: the standard base64 of a minisign signature file.
  std::string signature;
  // The public-key text, one of `SelfUpdate::keys`, the signature names.
  std::string key;
};

// The self-update's managed state. The update lock is held while "shell" is
// sent, so the page sees status changes in order.
struct SelfUpdate {
  std::optional<std::string> endpoint;
  std::vector<std::string> keys;
  ScriptedState scripted;

  struct Locked {
    std::optional<PendingUpdate> pending;
    UpdateStatus status = UpdateStatus::none;
    std::uint8_t detail = 0;
  };
  mutable std::mutex update_lock;
  Locked locked;
};

}  // namespace tarrow
