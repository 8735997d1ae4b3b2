// The server lists of the real launcher against our loopback sign-in domain
// and launcher API: the servers view through the page's bridge, its events
// after signing in, and the accepted sequences across a restart.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "api_server.hpp"
#include "support/identity_login.hpp"
#include "support/launcher_with_backend.hpp"

namespace tarrow {
namespace {

// The demo answer with the first server's list re-signed at a lower sequence.
dev::ApiAnswer with_first_list_at(dev::ApiAnswer answer, std::uint64_t sequence) {
  auto document = nlohmann::ordered_json::parse(answer.lists.at(0).bytes);
  document["sequence"] = sequence;
  answer.lists[0] = dev::signed_list(document);
  return answer;
}

class ServerListsThroughTheLauncher : public LauncherWithBackendTest {
 protected:
  void SetUp() override {
    LauncherWithBackendTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(api.start());
    api.set_answer(dev::demo_answer(api.url("/store")));
    environment["TARROW_LAUNCHER_API_URL"] = api.url();
    environment["TARROW_LAUNCHER_LIST_KEY"] = api.list_key_text();
  }

  std::filesystem::path sequences_file() const { return folders.data() / "server-lists.json"; }

  nlohmann::json view_of(const std::string& command) { return driver->view(command); }

  // Listens on the page's bridge as the page does, keeping every "servers" payload.
  void keep_servers_events() {
    const auto listened = driver->execute_async(
        "const done = arguments[arguments.length - 1];"
        "window.__serversEvents = [];"
        "const handler = window.__LAUNCHER__.registerCallback((e) => window.__serversEvents.push(e.payload));"
        "window.__LAUNCHER__.invoke('plugin:event|listen', {event: 'servers', target: {kind: 'Any'}, handler})"
        "  .then(() => done(true), (error) => done(String(error)));");
    ASSERT_EQ(listened.value_or(nullptr), true);
  }

  // The first kept "servers" event sent after a fetch ended.
  std::optional<nlohmann::json> fetched_servers_event() {
    const auto events = driver->execute("return window.__serversEvents || []").value_or(nlohmann::json::array());
    for (const auto& event : events) {
      const auto& payload = event.is_string() ? nlohmann::json::parse(event.get<std::string>()) : event;
      if (payload["view"]["fetching"].is_null()) return payload;
    }
    return std::nullopt;
  }

  void sign_in_through_the_browser() {
    EXPECT_EQ(driver->invoke("sign_in"), nlohmann::json::array({"ok", "null"}));
    const auto opened = opened_pages();
    ASSERT_TRUE(eventually([&] { return lines_of(opened).size() == 1; }));
    const auto login = follow_sign_in_page(lines_of(opened)[0]);
    ASSERT_TRUE(login);
    LauncherProcess second(kLauncher, environment, {login->link});
    EXPECT_EQ(second.wait_for_exit(), 0);
    ASSERT_TRUE(wait_for_sign_in_screen("signedIn"));
  }

  dev::LauncherApiServer api{[this](std::string_view token) { return identity.account_of_access_token(token); }};
};

TEST_F(ServerListsThroughTheLauncher, before_sign_in_the_view_shows_the_built_in_environments_being_fetched) {
  start_launcher();
  ASSERT_TRUE(wait_for_sign_in_screen("signedOut"));
  const auto snapshot = view_of("servers_view");
  ASSERT_TRUE(snapshot.is_object()) << snapshot;
  const auto& view = snapshot["view"];
  EXPECT_EQ(view["fetching"], "Fetching the server list");
  ASSERT_EQ(view["servers"].size(), 2u);
  EXPECT_EQ(view["servers"][0]["play"]["title"], "Merrow isn't open yet");
  EXPECT_EQ(view["servers"][1]["kind"], "Staging Server");
  EXPECT_EQ(view["suggested"], "tarrow-merrow");
  EXPECT_EQ(driver->invoke("refresh_servers"), nlohmann::json::array({"ok", "null"}));
  EXPECT_EQ(api.list_requests(), 0u) << "signed out, nothing is asked of the launcher API";
}

TEST_F(ServerListsThroughTheLauncher, shows_the_demo_servers_and_keeps_their_sequences_across_a_restart) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "needs a Secret Service: run under with-keyring.sh";
  start_launcher();
  ASSERT_TRUE(wait_for_sign_in_screen("signedOut"));
  keep_servers_events();
  sign_in_through_the_browser();

  std::optional<nlohmann::json> event;
  ASSERT_TRUE(eventually([&] { return (event = fetched_servers_event()).has_value(); }));
  const auto& view = (*event)["view"];
  struct Row {
    std::string id, status, build, next_build, title;
  };
  const std::vector<Row> expected = {
      {"tarrow-merrow", "Online", "1042", "None scheduled", "Merrow is open on build 1042"},
      {"tarrow-sorrel", "Online", "1043", "1044 \u00b7 at the next downtime", "Sorrel is open on build 1043"},
      {"tarrow-ember", "Downtime", "1041", "None scheduled", "Ember is down for now"},
      {"tarrow-fenwick", "Not listed", "\u2014", "\u2014", "Fenwick isn't listed yet"},
  };
  ASSERT_EQ(view["servers"].size(), expected.size()) << view;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    const auto& row = view["servers"][i];
    EXPECT_EQ(row["id"], expected[i].id);
    EXPECT_EQ(row["status"]["text"], expected[i].status);
    EXPECT_EQ(row["build"], expected[i].build);
    EXPECT_EQ(row["nextBuild"], expected[i].next_build);
    EXPECT_EQ(row["play"]["title"], expected[i].title);
  }
  EXPECT_TRUE(view["problem"].is_null());
  EXPECT_EQ(view["suggested"], "tarrow-merrow");
  EXPECT_TRUE(page_shows("Merrow is open on build 1042"));
  const std::string kept = "{\n  \"tarrow-ember\": 7,\n  \"tarrow-merrow\": 12,\n  \"tarrow-sorrel\": 30\n}";
  EXPECT_EQ(read_text(sequences_file()), kept);
  EXPECT_TRUE(wait_for_log_line(folders.log(), "lists: accepted tarrow-merrow's list, sequence 12"));
  stop_launcher();

  // The next run signs in from the stored login and meets an older list.
  api.set_answer(with_first_list_at(dev::demo_answer(api.url("/store")), 11));
  start_launcher();
  nlohmann::json restarted;
  ASSERT_TRUE(eventually([&] {
    restarted = view_of("servers_view");
    return restarted.is_object() && restarted["view"]["fetching"].is_null();
  }));
  const auto& merrow = restarted["view"]["servers"][0];
  EXPECT_EQ(merrow["status"]["kind"], "unknown");
  EXPECT_EQ(merrow["build"], "\u2014");
  EXPECT_EQ(merrow["play"]["title"], "Merrow's server list is older than one the launcher already had");
  EXPECT_EQ(merrow["play"]["button"], "Unavailable");
  EXPECT_EQ(restarted["view"]["servers"][1]["status"]["kind"], "online");
  EXPECT_EQ(restarted["view"]["suggested"], "tarrow-sorrel");
  EXPECT_TRUE(
      wait_for_log_line(folders.log(), "lists: refused tarrow-merrow's list: sequence 11 is below the accepted 12"));
  // The page draws the view a moment after the launcher answers it.
  ASSERT_TRUE(eventually([&] {
    const auto clicked = driver->execute(
        "const card = document.querySelector('[data-server=\"tarrow-merrow\"]');"
        "if (!card) return false; card.click(); return true;");
    return clicked && *clicked == true;
  }));
  EXPECT_TRUE(page_shows("Merrow's server list is older than one the launcher already had"));
  EXPECT_EQ(read_text(sequences_file()), kept);

  // Signing out forgets the lists at once but keeps the accepted sequences.
  EXPECT_EQ(driver->invoke("sign_out"), nlohmann::json::array({"ok", "null"}));
  ASSERT_TRUE(wait_for_sign_in_screen("signedOut"));
  // The sign-in view changes a moment before the servers view does.
  nlohmann::json signed_out;
  ASSERT_TRUE(eventually([&] {
    signed_out = view_of("servers_view");
    return signed_out.is_object() && signed_out["view"]["fetching"] == "Fetching the server list";
  })) << signed_out;
  EXPECT_GT(signed_out["revision"], restarted["revision"]);
  ASSERT_EQ(signed_out["view"]["servers"].size(), 2u);
  EXPECT_EQ(signed_out["view"]["servers"][0]["status"]["kind"], "offline");
  EXPECT_EQ(read_text(sequences_file()), kept);
  stop_launcher();

  // The bearer tokens that reached the launcher API never reach the log.
  const auto tokens = identity.issued_access_tokens();
  ASSERT_FALSE(tokens.empty());
  for (const auto& token : tokens) EXPECT_EQ(logs.find(token), std::string::npos) << "an access token is in the log";
}

}  // namespace
}  // namespace tarrow
