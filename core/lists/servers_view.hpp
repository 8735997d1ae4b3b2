#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/lists/installed_summary.hpp"
#include "core/lists/listing.hpp"
#include "core/lists/servers_state.hpp"

namespace tarrow {

struct ServerLabels {
  std::string status = "Status";
  std::string build = "Build";
  std::string next_build = "Next build";
};

struct ServerStatus {
  std::string kind;  // "online", "downtime", "offline" or "unknown"
  std::string text;
};

struct PlayAction {
  std::string kind;  // "open", "waiting", "offline" or "unusable"
  std::string title;
  std::string note;
  std::string button;
  bool enabled = false;
};

struct ClientActions {
  std::string text;
  std::optional<std::string> open_folder;
  std::optional<std::string> repair;
};

struct ServerRow {
  std::string id;
  std::string name;
  std::string glyph;
  std::optional<std::string> kind;
  bool hidden = false;
  ServerStatus status;
  std::string build;
  std::string next_build;
  PlayAction play;
  ClientActions client;
};

// The page's list of servers; every text in it is written here.
struct ServersView {
  std::string title = "Servers";
  std::string game = "TARROW";
  ServerLabels labels;
  std::string lock = "Hidden: only its testers see it";
  std::optional<std::string> fetching;
  std::optional<std::string> problem;
  std::string retry = "Try again";
  std::vector<ServerRow> servers;
  std::string suggested;
};

// The name shown for a server that is not a built-in environment: without
// the "tarrow-" prefix, first character in full upper case.
[[nodiscard]] std::string server_display_name(std::string_view name);
// The display name's first character in full upper case.
[[nodiscard]] std::string display_glyph(std::string_view display_name);

// No listing counts as an empty one.
[[nodiscard]] ServersView build_servers_view(const ServerListing* listing, std::optional<ListProblem> problem,
                                             bool loading, const InstalledRecordLookup& installed_record);
[[nodiscard]] std::string servers_view_to_json(const ServersView& view, std::uint64_t revision);

// With the servers-data lock held by the caller: raises the revision, builds
// the view, releases the lock, then sends "servers".
void publish_servers(ServersState& state, LockedRef<ServersData> data);

// The servers_view command's reply: the view with the current revision,
// not raised.
[[nodiscard]] std::string servers_view_snapshot(ServersState& state);

}  // namespace tarrow
