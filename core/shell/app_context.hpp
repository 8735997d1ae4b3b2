#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/shell/page_assets.hpp"

namespace tarrow {

inline constexpr std::string_view kProductName = "Tarrow Launcher";
inline constexpr std::string_view kPackageName = "tarrow-launcher";
inline constexpr std::string_view kBuiltInIdentifier = "com.greywick.tarrow.launcher";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kUpdaterPluginKey = "updater";

// A run with a debug port has an identifier of its own, so that its login and
// its single-instance claim stay apart from the installed launcher's.
inline std::string debug_run_identifier(std::uint16_t debug_port) {
  return std::string(kBuiltInIdentifier) + ".debug-" + std::to_string(debug_port);
}

// The page may load only its own files and talk to the native side only
// through the script-message bridge, which no connect-src governs; so no
// connection of any kind is allowed.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; font-src 'self'; "
    "connect-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The commands that the page itself calls, in the dispatcher's terms.
inline constexpr std::array<std::string_view, 16> kOwnCommands{"sign_in",       "sign_in_view",
                                                               "sign_out",      "cancel_sign_in",
                                                               "retry_sign_in", "open_sign_in_page_again",
                                                               "servers_view",  "refresh_servers",
                                                               "installs_view", "open_folder",
                                                               "repair",        "play",
                                                               "play_view",     "shell",
                                                               "minimise",      "quit"};

inline constexpr std::string_view kListenCommand = "plugin:event|listen";
inline constexpr std::string_view kUnlistenCommand = "plugin:event|unlisten";
inline constexpr std::string_view kToggleMaximiseCommand = "plugin:window|internal_toggle_maximize";
inline constexpr std::string_view kStartDraggingCommand = "plugin:window|start_dragging";

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
};

struct Permission {
  std::string name;     // "allow-open-folder"
  std::string command;  // "open_folder"
  bool allow = true;
};

struct PermissionManifest {
  std::string name;
  std::vector<Permission> permissions;
  std::vector<std::string> default_set;
};

// One entry of the resolved list: a command the page may call, from windows
// whose label matches `window_pattern` and only from the page the launcher
// serves itself (no remote origin is granted anything).
struct CommandGrant {
  std::string command;
  std::string window_pattern;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The read-only description of the launcher that the shell needs before it
// creates anything. Every value is built in.
// nlohmann::json's noexcept destructor grows a vector to free nested values
// without recursion; only an allocation failure there could throw, and it
// would end the process anyway.
// NOLINTNEXTLINE(bugprone-exception-escape)
struct AppContext {
  std::string identifier;
  std::string product_name;
  SemanticVersion version;
  std::string content_security_policy;
  nlohmann::json plugin_config;
  std::vector<PermissionManifest> manifests;
  std::vector<CommandGrant> resolved_commands;  // sorted byte-wise by command
  PackageInfo package;
  PageAssetTable assets;
  std::span<const unsigned char> window_icon_png;
};

[[nodiscard]] AppContext build_app_context(PageAssetTable assets, std::span<const unsigned char> window_icon_png);

// "allow-" or "deny-" and the command with every "_" written as "-".
[[nodiscard]] std::string permission_name(std::string_view command, bool allow);

// A glob match of `*` (any run) and `?` (one byte); everything else literal.
[[nodiscard]] bool glob_matches(std::string_view pattern, std::string_view text);

enum class CallOrigin { own_page, other };

// Whether the resolved list lets the page call `command` from that window and
// origin. Nothing else may reach a handler.
[[nodiscard]] bool is_command_granted(const AppContext& context, std::string_view command,
                                      std::string_view window_label, CallOrigin origin);

// Adds "dangerousInsecureTransportProtocol" = true to the updater's
// configuration, for a test update address over plain HTTP.
void allow_insecure_update_transport(AppContext& context);

}  // namespace tarrow
