#include "core/shell/app_context.hpp"

#include <algorithm>

#include "build_settings.hpp"

namespace tarrow {
namespace {

PermissionManifest own_permission_manifest() {
  PermissionManifest manifest;
  manifest.name = "__app-acl__";
  for (std::string_view command : kOwnCommands) {
    manifest.permissions.push_back({permission_name(command, true), std::string(command), true});
    manifest.permissions.push_back({permission_name(command, false), std::string(command), false});
  }
  return manifest;
}

std::vector<CommandGrant> resolved_commands() {
  std::vector<CommandGrant> grants;
  for (std::string_view command : kOwnCommands) grants.push_back({std::string(command), "main"});
  for (std::string_view command : {kListenCommand, kUnlistenCommand, kToggleMaximiseCommand, kStartDraggingCommand}) {
    grants.push_back({std::string(command), "main"});
  }
  std::sort(grants.begin(), grants.end(), [](const auto& a, const auto& b) { return a.command < b.command; });
  return grants;
}

nlohmann::json updater_config() {
  return nlohmann::json{
      {"pubkey", std::string(build::kUpdateKey1)},
      {"requireSignedVersion", true},
      {"windows", {{"installMode", "passive"}}},
  };
}

}  // namespace

std::string permission_name(std::string_view command, bool allow) {
  std::string name = allow ? "allow-" : "deny-";
  for (char c : command) name += c == '_' ? '-' : c;
  return name;
}

bool glob_matches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

AppContext build_app_context(PageAssetTable assets, std::span<const unsigned char> window_icon_png) {
  AppContext context;
  context.identifier = std::string(kBuiltInIdentifier);
  context.product_name = std::string(kProductName);
  context.version = SemanticVersion{0, 1, 437};
  context.content_security_policy = std::string(kContentSecurityPolicy);
  context.plugin_config = nlohmann::json::object();
  context.plugin_config[std::string(kUpdaterPluginKey)] = updater_config();
  context.manifests.push_back(own_permission_manifest());
  context.resolved_commands = resolved_commands();
  context.package =
      PackageInfo{std::string(kProductName), context.version, "",
                  "The Tarrow launcher's window: the web-view shell around its page", std::string(kPackageName)};
  context.assets = assets;
  context.window_icon_png = window_icon_png;
  return context;
}

bool is_command_granted(const AppContext& context, std::string_view command, std::string_view window_label,
                        CallOrigin origin) {
  if (origin != CallOrigin::own_page) return false;
  const auto& grants = context.resolved_commands;
  const auto it = std::lower_bound(grants.begin(), grants.end(), command,
                                   [](const CommandGrant& grant, std::string_view c) { return grant.command < c; });
  return it != grants.end() && it->command == command && glob_matches(it->window_pattern, window_label);
}

void allow_insecure_update_transport(AppContext& context) {
  const std::string key(kUpdaterPluginKey);
  if (!context.plugin_config.contains(key)) return;
  auto& entry = context.plugin_config[key];
  if (entry.is_null()) entry = nlohmann::json::object();
  if (entry.is_object()) entry["dangerousInsecureTransportProtocol"] = true;
}

}  // namespace tarrow
