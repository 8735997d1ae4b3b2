#include "core/lists/servers_view.hpp"

#include <gtest/gtest.h>

#include <map>

#include "lists_fixture.hpp"

namespace tarrow {
namespace {

using namespace lists_testing;

Build build_numbered(std::uint64_t number, char digest = 'a') {
  return Build{number, "clients/eu/" + std::to_string(number) + "/manifest.json", std::string(64, digest)};
}

ServerList list_for(std::string name, bool open, std::optional<Build> running, std::optional<Build> next = {}) {
  return ServerList{std::move(name), "eu", 1, "h:1", std::string(64, 'c'), std::move(running),
                    std::move(next), open, 0};
}

InstalledRecordLookup records(std::map<std::string, InstalledSummary> installed) {
  return [installed](const std::string& server) -> std::optional<InstalledSummary> {
    const auto it = installed.find(server);
    if (it == installed.end()) return std::nullopt;
    return it->second;
  };
}

const ServerRow& row_named(const ServersView& view, std::string_view id) {
  for (const auto& row : view.servers) {
    if (row.id == id) return row;
  }
  throw std::out_of_range(std::string(id));
}

TEST(ServersView, before_the_first_answer_shows_the_two_always_shown_environments) {
  const ServersView view = build_servers_view(nullptr, std::nullopt, true, no_installed_records());
  const std::string expected =
      R"({"revision":3,"view":{"title":"Servers","game":"TARROW","labels":{"status":"Status","build":"Build","nextBuild":"Next build"},)"
      R"("lock":"Hidden: only its testers see it","fetching":"Fetching the server list","problem":null,"retry":"Try again","servers":[)"
      R"({"id":"tarrow-merrow","name":"Merrow","glyph":"M","kind":null,"hidden":false,"status":{"kind":"offline","text":"Offline"},)"
      R"("build":"—","nextBuild":"—","play":{"kind":"offline","title":"Merrow isn't open yet","note":"Check back here when it opens.",)"
      R"("button":"Offline","enabled":false},"client":{"text":"No client installed","openFolder":null,"repair":null}},)"
      R"({"id":"tarrow-sorrel","name":"Sorrel","glyph":"S","kind":"Staging Server","hidden":false,"status":{"kind":"offline","text":"Offline"},)"
      R"("build":"—","nextBuild":"—","play":{"kind":"offline","title":"Sorrel isn't open yet","note":"Check back here when it opens.",)"
      R"("button":"Offline","enabled":false},"client":{"text":"No client installed","openFolder":null,"repair":null}}],)"
      R"("suggested":"tarrow-merrow"}})";
  EXPECT_EQ(servers_view_to_json(view, 3), expected);
}

TEST(ServersView, built_ins_first_then_every_other_server_once_in_byte_order) {
  ServerListing listing;
  listing.visible = {{"zeta"}, {"alpha"}, {"zeta"}, {"tarrow-sorrel"}};
  listing.lists.emplace("alpha", Listed{list_for("alpha", true, build_numbered(1))});
  listing.lists.emplace("zeta", Listed{list_for("zeta", true, build_numbered(1))});
  listing.lists.emplace("Beta", Unusable{});
  const ServersView view = build_servers_view(&listing, std::nullopt, false, no_installed_records());
  std::vector<std::string> ids, names, glyphs;
  for (const auto& row : view.servers) {
    ids.push_back(row.id);
    names.push_back(row.name);
    glyphs.push_back(row.glyph);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"tarrow-merrow", "tarrow-sorrel", "Beta", "alpha", "zeta"}));
  EXPECT_EQ(names, (std::vector<std::string>{"Merrow", "Sorrel", "Beta", "Alpha", "Zeta"}));
  EXPECT_EQ(glyphs, (std::vector<std::string>{"M", "S", "B", "A", "Z"}));
  EXPECT_EQ(view.fetching, std::nullopt);
}

TEST(ServersView, the_hidden_environment_shows_only_when_the_answer_names_it) {
  ServerListing visible_only;
  visible_only.visible = {{"tarrow-quillon"}};
  ServerListing listed_only;
  listed_only.lists.emplace("tarrow-quillon", OldFormat{});
  for (const ServerListing* listing : {&visible_only, &listed_only}) {
    const ServersView view = build_servers_view(listing, std::nullopt, false, no_installed_records());
    ASSERT_EQ(view.servers.size(), 3u);
    const ServerRow& row = view.servers[2];
    EXPECT_EQ(row.id, "tarrow-quillon");
    EXPECT_EQ(row.name, "Quillon");
    EXPECT_TRUE(row.hidden);
    EXPECT_EQ(row.kind, "Internal Test Server");
  }
  EXPECT_EQ(build_servers_view(nullptr, std::nullopt, false, no_installed_records()).servers.size(), 2u);
}

TEST(ServersView, display_names_and_glyphs) {
  struct Case {
    std::string name;
    std::string display;
    std::string glyph;
  };
  const std::vector<Case> cases = {
      {"tarrow-ember", "Ember", "E"}, {"tarrow-", "Tarrow-", "T"},        {"", "", ""},
      {"ember", "Ember", "E"},        {"tarrow-\u00dfeta", "SSeta", "S"}, {"\u00e9clair", "\u00c9clair", "\u00c9"},
      {"\ufb00ern", "FFern", "F"},    {"9lives", "9lives", "9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(server_display_name(c.name), c.display);
    EXPECT_EQ(display_glyph(c.display), c.glyph);
  }
}

struct StateCase {
  std::string name;
  std::optional<ListState> state;
  bool visible;
  std::optional<InstalledSummary> installed;
  ServerStatus status;
  std::string build;
  std::string next_build;
  PlayAction play;
  ClientActions client;
};

TEST(ServersView, status_build_and_play_texts_for_every_state) {
  const InstalledSummary same{std::string(64, 'a'), "7", 1'500'000};
  const InstalledSummary other{std::string(64, 'b'), "6", 999};
  const ClientActions none{"No client installed", std::nullopt, std::nullopt};
  const ClientActions repairable{"Client folder \u00b7 1.5 MB", "Open folder", "Repair"};
  const std::string dash = "\u2014";
  const std::string old_note =
      "It's in an older format this launcher can't read. It works again once the server publishes a new one.";
  const std::vector<StateCase> cases = {
      {"open without a running build",
       Listed{list_for("tarrow-ember", true, {})},
       true,
       {},
       {"online", "Online"},
       "None yet",
       "None scheduled",
       {"open", "Ember is open", "It has no build to play yet.", "Play", false},
       none},
      {"open, nothing installed",
       Listed{list_for("tarrow-ember", true, build_numbered(7), build_numbered(8))},
       true,
       {},
       {"online", "Online"},
       "7",
       "8 \u00b7 at the next downtime",
       {"open", "Ember is open on build 7", "Play installs the game for Ember first.", "Play", true},
       none},
      {"open, the running build installed",
       Listed{list_for("tarrow-ember", true, build_numbered(7))},
       true,
       same,
       {"online", "Online"},
       "7",
       "None scheduled",
       {"open", "Ready to play", "Build 7 is installed and checked.", "Play", true},
       repairable},
      {"open, another build installed",
       Listed{list_for("tarrow-ember", true, build_numbered(7))},
       true,
       other,
       {"online", "Online"},
       "7",
       "None scheduled",
       {"open", "Ember is open on build 7", "Play updates the game to build 7 first.", "Play", true},
       {"Client folder \u00b7 999 B", "Open folder", "Repair"}},
      {"closed, no next build",
       Listed{list_for("tarrow-ember", false, build_numbered(7))},
       true,
       same,
       {"downtime", "Downtime"},
       "7",
       "None scheduled",
       {"waiting", "Ember is down for now", "Play opens when it's back.", "Closed", false},
       repairable},
      {"closed, updating to 42",
       Listed{list_for("tarrow-ember", false, {}, build_numbered(42))},
       false,
       same,
       {"downtime", "Downtime"},
       "None yet",
       "42",
       {"waiting", "Ember is updating to build 42", "Play opens when it's back.", "Updating", false},
       {"Client folder \u00b7 1.5 MB", "Open folder", std::nullopt}},
      {"old format",
       OldFormat{},
       true,
       {},
       {"unknown", "Unknown"},
       dash,
       dash,
       {"unusable", "Ember's server list is out of date", old_note, "Unavailable", false},
       none},
      {"unusable, with a client",
       Unusable{},
       true,
       same,
       {"unknown", "Unknown"},
       dash,
       dash,
       {"unusable", "Ember's server list is damaged",
        "The launcher won't use it. If this keeps happening, tell the Tarrow team.", "Unavailable", false},
       {"Client folder \u00b7 1.5 MB", "Open folder", std::nullopt}},
      {"refused",
       Refused{},
       false,
       {},
       {"unknown", "Unknown"},
       dash,
       dash,
       {"unusable", "Ember's server list is older than one the launcher already had",
        "The launcher won't go back to an older list, and waits for a newer one.", "Unavailable", false},
       none},
      {"visible but not listed",
       {},
       true,
       {},
       {"offline", "Not listed"},
       dash,
       dash,
       {"offline", "Ember isn't listed yet", "Its build shows here once the server publishes its list.", "Offline",
        false},
       none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerListing listing;
    if (c.visible) listing.visible = {{"tarrow-ember"}};
    if (c.state) listing.lists.emplace("tarrow-ember", *c.state);
    std::map<std::string, InstalledSummary> installed;
    if (c.installed) installed.emplace("tarrow-ember", *c.installed);
    const ServersView view = build_servers_view(&listing, std::nullopt, false, records(installed));
    const ServerRow& row = row_named(view, "tarrow-ember");
    EXPECT_EQ(row.status.kind, c.status.kind);
    EXPECT_EQ(row.status.text, c.status.text);
    EXPECT_EQ(row.build, c.build);
    EXPECT_EQ(row.next_build, c.next_build);
    EXPECT_EQ(row.play.kind, c.play.kind);
    EXPECT_EQ(row.play.title, c.play.title);
    EXPECT_EQ(row.play.note, c.play.note);
    EXPECT_EQ(row.play.button, c.play.button);
    EXPECT_EQ(row.play.enabled, c.play.enabled);
    EXPECT_EQ(row.client.text, c.client.text);
    EXPECT_EQ(row.client.open_folder, c.client.open_folder);
    EXPECT_EQ(row.client.repair, c.client.repair);
  }
}

TEST(ServersView, the_suggested_server) {
  ServerListing none_online;
  none_online.lists.emplace("tarrow-sorrel", Listed{list_for("tarrow-sorrel", false, build_numbered(1))});
  none_online.lists.emplace("alpha", OldFormat{});
  EXPECT_EQ(build_servers_view(&none_online, std::nullopt, false, no_installed_records()).suggested, "tarrow-sorrel");

  ServerListing online_later = none_online;
  online_later.lists.emplace("zeta", Listed{list_for("zeta", true, {})});
  EXPECT_EQ(build_servers_view(&online_later, std::nullopt, false, no_installed_records()).suggested, "zeta");

  ServerListing nothing_listed;
  nothing_listed.visible = {{"alpha"}};
  EXPECT_EQ(build_servers_view(&nothing_listed, std::nullopt, false, no_installed_records()).suggested,
            "tarrow-merrow");
}

TEST(ServersView, the_list_wide_problem) {
  ServerListing empty;
  ServerListing refused_only;
  refused_only.signature_refused = true;
  ServerListing visible_only;
  visible_only.visible = {{"alpha"}};
  const std::string again = "The launcher tries again every few minutes.";
  const std::string last = "Showing what it said last; the launcher tries again every few minutes.";
  struct Case {
    std::string name;
    const ServerListing* listing;
    std::optional<ListProblem> problem;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {"no problem", &empty, {}, {}},
      {"no listing at all", nullptr, {}, {}},
      {"a failed signature",
       &refused_only,
       {},
       "A server list failed its signature check, so the launcher ignored it."},
      {"sign-in refused", &visible_only, ListProblem::sign_in_refused,
       "The server list didn't accept your sign-in. Sign out and sign in again."},
      {"unreachable, nothing held", nullptr, ListProblem::unreachable, "Couldn't reach the server list. " + again},
      {"unreachable, names held", &visible_only, ListProblem::unreachable, "Couldn't reach the server list. " + last},
      {"unreachable after a failed signature", &refused_only, ListProblem::unreachable,
       "Couldn't reach the server list. " + last},
      {"unexpected, empty listing", &empty, ListProblem::unexpected,
       "The server list answered in a way the launcher didn't expect. " + again},
      {"unexpected, names held", &visible_only, ListProblem::unexpected,
       "The server list answered in a way the launcher didn't expect. " + last},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_servers_view(c.listing, c.problem, false, no_installed_records()).problem, c.text);
  }
}

using ServersPublishTest = ListsTest;

TEST_F(ServersPublishTest, publishing_raises_the_revision_and_the_view_command_does_not) {
  EXPECT_EQ(nlohmann::json::parse(servers_view_snapshot(*state))["revision"], 0);
  publish_servers(*state, state->lock_data());
  publish_servers(*state, state->lock_data());
  const auto events = app->json_events(kServersEvent);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["revision"], 1);
  EXPECT_EQ(events[1]["revision"], 2);
  EXPECT_EQ(servers_view_snapshot(*state), app->payloads(kServersEvent).back());
}

}  // namespace
}  // namespace tarrow
