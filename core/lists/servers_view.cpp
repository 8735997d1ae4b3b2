#include "core/lists/servers_view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/shell/app_handle.hpp"
#include "core/shell/byte_size.hpp"
#include "core/shell/json_writer.hpp"
#include "core/shell/text.hpp"
#include "core/shell/view_snapshot.hpp"

namespace tarrow {
namespace {

constexpr std::string_view kProductPrefix = "tarrow-";
constexpr std::string_view kNoBuild = "\u2014";

struct BuiltInEnvironment {
  std::string_view name;
  std::string_view display_name;
  std::optional<std::string_view> kind;
  bool hidden;
  bool always_shown;
};

constexpr std::array<BuiltInEnvironment, 3> kBuiltInEnvironments = {{
    {"tarrow-merrow", "Merrow", std::nullopt, false, true},
    {"tarrow-sorrel", "Sorrel", "Staging Server", false, true},
    {"tarrow-quillon", "Quillon", "Internal Test Server", true, false},
}};

const BuiltInEnvironment* built_in(std::string_view name) {
  for (const auto& environment : kBuiltInEnvironments) {
    if (environment.name == name) return &environment;
  }
  return nullptr;
}

// Bytes of the first UTF-8 character; an invalid lead byte counts alone.
std::size_t first_character_length(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text.front());
  std::size_t length = 1;
  if (lead >= 0xF0 && lead < 0xF8) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = lead < 0xF0 ? 3 : 1;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  return std::min(length, text.size());
}

bool is_visible(const ServerListing& listing, std::string_view name) {
  return std::any_of(listing.visible.begin(), listing.visible.end(),
                     [&](const Visible& visible) { return visible.name == name; });
}

std::vector<std::string> row_order(const ServerListing& listing) {
  std::vector<std::string> rows;
  for (const auto& environment : kBuiltInEnvironments) {
    const std::string name(environment.name);
    if (environment.always_shown || is_visible(listing, name) || listing.lists.contains(name)) rows.push_back(name);
  }
  std::vector<std::string> others;
  for (const Visible& visible : listing.visible) {
    if (built_in(visible.name) == nullptr) others.push_back(visible.name);
  }
  for (const auto& [name, state] : listing.lists) {
    if (built_in(name) == nullptr) others.push_back(name);
  }
  std::sort(others.begin(), others.end());
  others.erase(std::unique(others.begin(), others.end()), others.end());
  rows.insert(rows.end(), others.begin(), others.end());
  return rows;
}

std::string build_text(const std::optional<Build>& running) {
  return running ? std::to_string(running->number) : "None yet";
}

// Status, build columns and Play action of a listed server.
void fill_listed(ServerRow& row, const ServerList& list, const std::optional<InstalledSummary>& installed) {
  row.build = build_text(list.running);
  if (!list.open) {
    row.status = {"downtime", "Downtime"};
    row.play.kind = "waiting";
    row.play.note = "Play opens when it's back.";
    if (list.next) {
      row.next_build = std::to_string(list.next->number);
      row.play.title = fmt::format("{} is updating to build {}", row.name, list.next->number);
      row.play.button = "Updating";
    } else {
      row.next_build = "None scheduled";
      row.play.title = fmt::format("{} is down for now", row.name);
      row.play.button = "Closed";
    }
    return;
  }
  row.status = {"online", "Online"};
  row.next_build = list.next ? fmt::format("{} \u00b7 at the next downtime", list.next->number) : "None scheduled";
  row.play.kind = "open";
  row.play.button = "Play";
  row.play.enabled = list.running.has_value();
  if (!list.running) {
    row.play.title = fmt::format("{} is open", row.name);
    row.play.note = "It has no build to play yet.";
  } else if (!installed) {
    row.play.title = fmt::format("{} is open on build {}", row.name, list.running->number);
    row.play.note = fmt::format("Play installs the game for {} first.", row.name);
  } else if (installed->manifest_sha256 == list.running->manifest_sha256) {
    row.play.title = "Ready to play";
    row.play.note = fmt::format("Build {} is installed and checked.", list.running->number);
  } else {
    row.play.title = fmt::format("{} is open on build {}", row.name, list.running->number);
    row.play.note = fmt::format("Play updates the game to build {} first.", list.running->number);
  }
}

struct UnknownTexts {
  std::string_view title;
  std::string_view note;
};

UnknownTexts unknown_texts(const ListState& state) {
  if (std::holds_alternative<OldFormat>(state)) {
    return {"{}'s server list is out of date",
            "It's in an older format this launcher can't read. It works again once the server publishes a new one."};
  }
  if (std::holds_alternative<Unusable>(state)) {
    return {"{}'s server list is damaged", "The launcher won't use it. If this keeps happening, tell the Tarrow team."};
  }
  return {"{}'s server list is older than one the launcher already had",
          "The launcher won't go back to an older list, and waits for a newer one."};
}

void fill_unknown(ServerRow& row, const ListState& state) {
  const UnknownTexts texts = unknown_texts(state);
  row.status = {"unknown", "Unknown"};
  row.build = row.next_build = kNoBuild;
  row.play = {"unusable", fmt::format(fmt::runtime(texts.title), row.name), std::string(texts.note), "Unavailable",
              false};
}

void fill_offline(ServerRow& row, bool visible) {
  row.build = row.next_build = kNoBuild;
  row.play.kind = "offline";
  row.play.button = "Offline";
  if (visible) {
    row.status = {"offline", "Not listed"};
    row.play.title = fmt::format("{} isn't listed yet", row.name);
    row.play.note = "Its build shows here once the server publishes its list.";
  } else {
    row.status = {"offline", "Offline"};
    row.play.title = fmt::format("{} isn't open yet", row.name);
    row.play.note = "Check back here when it opens.";
  }
}

ClientActions client_actions(const std::optional<InstalledSummary>& installed, const ServerList* listed) {
  if (!installed) return {"No client installed", std::nullopt, std::nullopt};
  const bool repairable = listed != nullptr && listed->running.has_value();
  return {"Client folder \u00b7 " + format_byte_size(installed->size), "Open folder",
          repairable ? std::optional<std::string>("Repair") : std::nullopt};
}

ServerRow build_row(const std::string& id, const ServerListing& listing, const InstalledRecordLookup& lookup) {
  ServerRow row;
  row.id = id;
  const BuiltInEnvironment* environment = built_in(id);
  row.name = environment ? std::string(environment->display_name) : server_display_name(id);
  row.glyph = display_glyph(row.name);
  if (environment && environment->kind) row.kind = std::string(*environment->kind);
  row.hidden = environment && environment->hidden;
  const std::optional<InstalledSummary> installed = lookup ? lookup(id) : std::nullopt;
  const ServerList* listed = nullptr;
  if (const auto it = listing.lists.find(id); it == listing.lists.end()) {
    fill_offline(row, is_visible(listing, id));
  } else if (const auto* entry = std::get_if<Listed>(&it->second)) {
    listed = &entry->list;
    fill_listed(row, entry->list, installed);
  } else {
    fill_unknown(row, it->second);
  }
  row.client = client_actions(installed, listed);
  return row;
}

std::string suggested_server(const std::vector<ServerRow>& rows, const ServerListing& listing) {
  for (const ServerRow& row : rows) {
    if (row.status.kind == "online") return row.id;
  }
  for (const ServerRow& row : rows) {
    if (listing.lists.contains(row.id)) return row.id;
  }
  return rows.empty() ? std::string() : rows.front().id;
}

std::optional<std::string> problem_text(std::optional<ListProblem> problem, const ServerListing& listing) {
  if (!problem) {
    if (!listing.signature_refused) return std::nullopt;
    return "A server list failed its signature check, so the launcher ignored it.";
  }
  if (*problem == ListProblem::sign_in_refused) {
    return "The server list didn't accept your sign-in. Sign out and sign in again.";
  }
  const std::string_view first = *problem == ListProblem::unreachable
                                     ? "Couldn't reach the server list."
                                     : "The server list answered in a way the launcher didn't expect.";
  const bool held = !listing.visible.empty() || !listing.lists.empty() || listing.signature_refused;
  const std::string_view second = held ? "Showing what it said last; the launcher tries again every few minutes."
                                       : "The launcher tries again every few minutes.";
  return fmt::format("{} {}", first, second);
}

void write_row(JsonWriter& json, const ServerRow& row) {
  json.begin_object();
  json.key("id").string(row.id).key("name").string(row.name).key("glyph").string(row.glyph);
  json.key("kind").optional_string(row.kind).key("hidden").boolean(row.hidden);
  json.key("status").begin_object().key("kind").string(row.status.kind).key("text").string(row.status.text);
  json.end_object();
  json.key("build").string(row.build).key("nextBuild").string(row.next_build);
  json.key("play").begin_object().key("kind").string(row.play.kind).key("title").string(row.play.title);
  json.key("note").string(row.play.note).key("button").string(row.play.button);
  json.key("enabled").boolean(row.play.enabled).end_object();
  json.key("client").begin_object().key("text").string(row.client.text);
  json.key("openFolder").optional_string(row.client.open_folder).key("repair").optional_string(row.client.repair);
  json.end_object();
  json.end_object();
}

void write_view(JsonWriter& json, const ServersView& view) {
  json.begin_object();
  json.key("title").string(view.title).key("game").string(view.game);
  json.key("labels").begin_object().key("status").string(view.labels.status);
  json.key("build").string(view.labels.build).key("nextBuild").string(view.labels.next_build).end_object();
  json.key("lock").string(view.lock).key("fetching").optional_string(view.fetching);
  json.key("problem").optional_string(view.problem).key("retry").string(view.retry);
  json.key("servers").begin_array();
  for (const ServerRow& row : view.servers) write_row(json, row);
  json.end_array();
  json.key("suggested").string(view.suggested);
  json.end_object();
}

ServersView build_from(const ServersData& data, const InstalledRecordLookup& lookup) {
  return build_servers_view(data.listing ? &*data.listing : nullptr, data.problem, data.loading, lookup);
}

}  // namespace

std::string server_display_name(std::string_view name) {
  std::string_view shown = name;
  if (name.starts_with(kProductPrefix) && name.size() > kProductPrefix.size()) {
    shown = name.substr(kProductPrefix.size());
  }
  if (shown.empty()) return {};
  const std::size_t first = first_character_length(shown);
  return to_upper_full(shown.substr(0, first)) + std::string(shown.substr(first));
}

std::string display_glyph(std::string_view display_name) {
  if (display_name.empty()) return {};
  return to_upper_full(display_name.substr(0, first_character_length(display_name)));
}

ServersView build_servers_view(const ServerListing* listing, std::optional<ListProblem> problem, bool loading,
                               const InstalledRecordLookup& installed_record) {
  static const ServerListing kEmptyListing;
  const ServerListing& shown = listing ? *listing : kEmptyListing;
  ServersView view;
  if (loading) view.fetching = "Fetching the server list";
  view.problem = problem_text(problem, shown);
  for (const std::string& id : row_order(shown)) view.servers.push_back(build_row(id, shown, installed_record));
  view.suggested = suggested_server(view.servers, shown);
  return view;
}

std::string servers_view_to_json(const ServersView& view, std::uint64_t revision) {
  return write_view_snapshot(revision, [&](JsonWriter& json) { write_view(json, view); });
}

void publish_servers(ServersState& state, LockedRef<ServersData> data) {
  const std::uint64_t revision = ++data->revision;
  const ServersView view = build_from(*data, state.installed_record());
  data.unlock();
  state.app().emit(kServersEvent, servers_view_to_json(view, revision));
}

std::string servers_view_snapshot(ServersState& state) {
  auto data = state.lock_data();
  const std::uint64_t revision = data->revision;
  const ServersView view = build_from(*data, state.installed_record());
  data.unlock();
  return servers_view_to_json(view, revision);
}

}  // namespace tarrow
