#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/shell/settings.hpp"

namespace tarrow {

struct NotScripted {};
struct Scripted {};
struct ScriptedWithInstallsFile {
  std::filesystem::path path;
};
using ScriptedState = std::variant<NotScripted, Scripted, ScriptedWithInstallsFile>;

struct UpdaterSettings {
  std::string endpoint;
  std::vector<std::string> keys;
  ScriptedState scripted;
};

// The two built-in minisign public keys, in the order updates are tried.
[[nodiscard]] std::vector<std::string> update_public_keys();

// Absent when the run does no self-update: a debug port without a test
// update address.
[[nodiscard]] std::optional<UpdaterSettings> updater_settings(const Settings& settings);

}  // namespace tarrow
