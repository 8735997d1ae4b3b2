#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/shell/log.hpp"
#include "core/shell/settings.hpp"

namespace tarrow {

inline constexpr std::string_view kLinkScheme = "greywick-tarrow";
inline constexpr std::string_view kLinkSchemeMimeType = "x-scheme-handler/greywick-tarrow";
inline constexpr std::string_view kDesktopEntryName = "com.greywick.tarrow.launcher.desktop";
inline constexpr std::string_view kIconName = "com.greywick.tarrow.launcher";

// How long update-desktop-database may take before the cache line is
// written without it.
inline constexpr std::chrono::milliseconds kMimeCacheRefreshBound{5000};

enum class LinkSchemeOutcome { already_registered, registered_now, failed };

// Where the freedesktop registration is written for this user, and where
// the desktop looks the scheme's default handler up.
struct LinkSchemePlaces {
  std::filesystem::path desktop_entry;  // $XDG_DATA_HOME/applications/com.greywick.tarrow.launcher.desktop
  std::filesystem::path mimeapps_list;  // $XDG_CONFIG_HOME/mimeapps.list
  std::filesystem::path icon;           // $XDG_DATA_HOME/icons/hicolor/256x256/apps/….png
  // The user's applications folder, then each of $XDG_DATA_DIRS'; an entry
  // in an earlier one hides an entry of the same name in a later one.
  std::vector<std::filesystem::path> application_folders;
  // The user's, then each of $XDG_CONFIG_DIRS', then each applications
  // folder's: the first default handler that is installed wins.
  std::vector<std::filesystem::path> mimeapps_lists;
  std::vector<std::filesystem::path> program_folders;  // $PATH's absolute entries
  std::chrono::milliseconds mime_cache_refresh_bound = kMimeCacheRefreshBound;
};

// XDG_DATA_HOME and XDG_CONFIG_HOME when set to absolute paths, else
// ~/.local/share and ~/.config; XDG_DATA_DIRS and XDG_CONFIG_DIRS with their
// relative entries left out, else /usr/local/share:/usr/share and /etc/xdg;
// nullopt without a user folder and without HOME.
[[nodiscard]] std::optional<LinkSchemePlaces> link_scheme_places(const Environment& environment);

// Leaves a registration alone when its Exec line names an existing file, or
// an executable in a program folder when it gives a bare name, unless it is
// our own entry quoting a path that needs no quotes; otherwise writes the
// desktop entry (the program bare when it may be), the icon, the
// applications folder's mimeinfo.cache line and the default handler with its
// added association. Our own valid entry that lacks the cache line or the
// association gets them.
[[nodiscard]] LinkSchemeOutcome ensure_link_scheme(const LinkSchemePlaces& places, const std::filesystem::path& program,
                                                   std::span<const unsigned char> icon_png);

[[nodiscard]] std::string_view link_scheme_log_line(LinkSchemeOutcome outcome);

// The setup step's registration: one of the three log lines, nothing else.
void register_link_scheme(const Logger& log, std::span<const unsigned char> icon_png);

}  // namespace tarrow
