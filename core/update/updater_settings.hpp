#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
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

// The largest update package the launcher downloads.
inline constexpr std::uint64_t kUpdatePackageLimit = std::uint64_t{512} * 1024 * 1024;

// What the update check takes of the shell's "updater" configuration.
struct UpdaterConfig {
  // "pubkey": the key of an updater that is given none of its own.
  std::string pubkey;
  // "dangerousInsecureTransportProtocol": plain HTTP is allowed, which only a
  // test update address turns on.
  bool insecure_transport = false;
  std::chrono::milliseconds connect_timeout{30'000};
  // The longest wait for an answer's head and then between body pieces.
  std::chrono::milliseconds read_timeout{30'000};
  // A package that is, or says it is, longer fails its download.
  std::uint64_t package_limit = kUpdatePackageLimit;
};

[[nodiscard]] UpdaterConfig read_updater_config(const nlohmann::json& configuration);

// The two built-in minisign public keys, in the order updates are tried.
[[nodiscard]] std::vector<std::string> update_public_keys();

// Absent when the run does no self-update: a debug port without a test
// update address.
[[nodiscard]] std::optional<UpdaterSettings> updater_settings(const Settings& settings);

}  // namespace tarrow
