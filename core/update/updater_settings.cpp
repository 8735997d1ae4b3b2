#include "core/update/updater_settings.hpp"

#include <nlohmann/json.hpp>

#include "build_settings.hpp"

namespace tarrow {

std::vector<std::string> update_public_keys() {
  return {std::string(build::kUpdateKey1), std::string(build::kUpdateKey2)};
}

UpdaterConfig read_updater_config(const nlohmann::json& configuration) {
  UpdaterConfig config;
  if (!configuration.is_object()) return config;
  const auto pubkey = configuration.find("pubkey");
  if (pubkey != configuration.end() && pubkey->is_string()) config.pubkey = pubkey->get<std::string>();
  const auto insecure = configuration.find("dangerousInsecureTransportProtocol");
  config.insecure_transport = insecure != configuration.end() && insecure->is_boolean() && insecure->get<bool>();
  return config;
}

std::optional<UpdaterSettings> updater_settings(const Settings& settings) {
  if (!settings.debug_port) {
    return UpdaterSettings{std::string(build::kReleaseManifestUrl), update_public_keys(), NotScripted{}};
  }
  if (!settings.update_url) return std::nullopt;
  UpdaterSettings updater;
  updater.endpoint = *settings.update_url;
  updater.keys = settings.update_key ? std::vector<std::string>{*settings.update_key} : update_public_keys();
  if (settings.installs) {
    updater.scripted = ScriptedWithInstallsFile{*settings.installs};
  } else {
    updater.scripted = Scripted{};
  }
  return updater;
}

}  // namespace tarrow
