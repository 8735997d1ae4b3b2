#include "core/lists/servers_state.hpp"

#include "lists_fixture.hpp"

namespace tarrow {
namespace {

using namespace lists_testing;

// One worker: tasks start in the order they were spawned, so a marker task
// run after a trigger shows whether the trigger started a refresh.
class ListRefreshTest : public ListsTest {
 protected:
  std::size_t workers() const override { return 1; }

  void settle() {
    run_task(app->runtime(), []() -> asio::awaitable<void> { co_return; }());
  }

  void wait_until_idle() {
    ASSERT_TRUE(eventually([&] { return state.use_count() == 2 && state->fetch_lock().try_lock().has_value(); }));
  }
};

TEST_F(ListRefreshTest, focus_refreshes_when_no_refresh_began_or_the_last_is_15_seconds_old) {
  signed_in = false;
  refresh_when_focused(*app, FocusChange::gained);
  settle();
  EXPECT_EQ(signed_in_checks, 1) << "the first focus after start refreshes";

  clock.set(100s);
  ASSERT_EQ(fetch(), FetchOutcome::answered);
  struct Case {
    std::string name;
    std::chrono::nanoseconds at;
    FocusChange change;
    int refreshes;
  };
  const std::vector<Case> cases = {
      {"14.9 seconds after the fetch began", 114'900ms, FocusChange::gained, 0},
      {"15.0 seconds after", 115s, FocusChange::gained, 1},
      {"losing focus", 200s, FocusChange::lost, 0},
      {"a last refresh after the time read", 99s, FocusChange::gained, 0},
      {"long after", 1000s, FocusChange::gained, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = signed_in_checks;
    clock.set(c.at);
    refresh_when_focused(*app, c.change);
    settle();
    EXPECT_EQ(signed_in_checks - before, c.refreshes);
  }
}

TEST_F(ListRefreshTest, focus_before_the_launcher_state_exists_does_nothing) {
  app->hide_launcher();
  refresh_when_focused(*app, FocusChange::gained);
  settle();
  EXPECT_EQ(signed_in_checks, 0);
}

TEST_F(ListRefreshTest, a_signed_out_refresh_asks_for_nothing_and_publishes_nothing) {
  signed_in = false;
  start_servers_refresh(app->state());
  refresh_when_focused(*app, FocusChange::gained);
  settle();
  EXPECT_EQ(signed_in_checks, 2);
  EXPECT_EQ(tokens->calls, 0);
  EXPECT_EQ(api.list_requests(), 0u);
  EXPECT_TRUE(app->payloads(kServersEvent).empty());
  EXPECT_FALSE(state->lock_data()->last_refresh);
}

TEST_F(ListRefreshTest, no_access_token_means_no_fetch) {
  tokens = std::make_shared<ListsTokens>(std::nullopt);
  restart();
  start_servers_refresh(app->state());
  ASSERT_TRUE(eventually([&] { return tokens->calls == 1; }));
  wait_until_idle();
  EXPECT_EQ(api.list_requests(), 0u);
  EXPECT_TRUE(app->payloads(kServersEvent).empty());
}

TEST_F(ListRefreshTest, a_signed_in_refresh_fetches_and_publishes) {
  answer_with({signed_list(good_server("tarrow-merrow", 2))}, {"tarrow-merrow"});
  start_servers_refresh(app->state());
  ASSERT_TRUE(app->wait_for_events(kServersEvent, 1));
  wait_until_idle();
  EXPECT_EQ(api.list_requests(), 1u);
  const auto view = app->json_events(kServersEvent).back()["view"];
  EXPECT_EQ(view["servers"][0]["status"]["kind"], "online");
  EXPECT_EQ(view["suggested"], "tarrow-merrow");
}

// Every turn of the timer starts its own refresh, however the last one ended.
TEST_F(ListRefreshTest, the_timer_keeps_refreshing_while_the_api_is_unreachable) {
  api.set_reply({.status = 503});
  Runtime timer_runtime(1, 1);
  asio::co_spawn(timer_runtime.executor(), server_refresh_timer(app.get(), 20ms), asio::detached);
  ASSERT_TRUE(eventually([&] { return lists_log().size() >= 3; }));
  timer_runtime.stop();
  wait_until_idle();
  for (const auto& line : lists_log()) EXPECT_EQ(line, "lists: couldn't reach the launcher API");
}

TEST_F(ListRefreshTest, sign_out_forgets_lists_and_grants_but_keeps_the_accepted_sequences) {
  answer_with({signed_list(good_server("tarrow-merrow", 5))}, {"tarrow-merrow"},
              {download_grant("eu", "https://s/clients/eu/", {{"a", "1"}})});
  ASSERT_EQ(fetch(), FetchOutcome::answered);
  api.set_reply({.status = 503});
  ASSERT_EQ(fetch(), FetchOutcome::unreachable);
  const std::uint64_t revision = state->lock_data()->revision;

  forget_server_lists_and_publish(app->state());
  {
    auto data = state->lock_data();
    EXPECT_EQ(data->generation, 1u);
    EXPECT_FALSE(data->listing);
    EXPECT_TRUE(data->loading);
    EXPECT_FALSE(data->problem);
    EXPECT_FALSE(data->last_refresh);
    EXPECT_TRUE(data->grants.empty());
    EXPECT_EQ(data->revision, revision + 1);
  }
  EXPECT_FALSE(state->find_server("tarrow-merrow"));
  EXPECT_FALSE(state->find_download_grant("eu"));
  EXPECT_EQ(state->lock_accepted()->sequences.at("tarrow-merrow"), 5u);
  const auto view = app->json_events(kServersEvent).back();
  EXPECT_EQ(view["revision"], revision + 1);
  EXPECT_EQ(view["view"]["fetching"], "Fetching the server list");
  EXPECT_TRUE(view["view"]["problem"].is_null());
  EXPECT_EQ(view["view"]["servers"].size(), 2u);
}

TEST(ListsEndpoint, lists_replaces_the_base_path_and_only_the_override_may_be_plain_http) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1:4100", "http://127.0.0.1:4100/lists"},
      {"http://127.0.0.1:4100/api/v2/?x=1", "http://127.0.0.1:4100/lists"},
      {"http://[::1]:4100/api", "http://[::1]:4100/lists"},
  };
  for (const auto& [base, url] : cases) {
    SCOPED_TRACE(base);
    auto endpoint = lists_endpoint(base);
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->url, url);
    EXPECT_FALSE(endpoint->client->config().https_only);
  }

  auto built_in = lists_endpoint(std::nullopt);
  ASSERT_TRUE(built_in);
  EXPECT_TRUE(built_in->url.starts_with("https://")) << built_in->url;
  EXPECT_TRUE(built_in->url.ends_with("/lists")) << built_in->url;
  EXPECT_TRUE(built_in->client->config().https_only);

  auto bad = lists_endpoint("not an address");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ListsSetupError::bad_api_address);
  EXPECT_EQ(bad.error().text, "the launcher API's address");
}

// With the built-in address a plain HTTP request is refused before it is sent.
TEST_F(ListRefreshTest, the_built_in_lists_client_sends_nothing_over_plain_http) {
  auto built_in = lists_endpoint(std::nullopt);
  ASSERT_TRUE(built_in);
  answer_with({signed_list(good_server("tarrow-merrow", 1))});
  state = std::make_shared<ServersState>(*app,
                                         ServersStateParts{.endpoint = {api.url("/lists"), built_in->client},
                                                           .installed_record = no_installed_records(),
                                                           .list_key = ListKey::from_text(api.list_key_text()).value(),
                                                           .accepted = {sequences_path(), {}},
                                                           .access_tokens = tokens,
                                                           .signed_in = [] { return true; }});
  app->state().servers = state;
  EXPECT_EQ(fetch(), FetchOutcome::unreachable);
  EXPECT_EQ(api.list_requests(), 0u);
  EXPECT_EQ(lists_log(), std::vector<std::string>{"lists: couldn't reach the launcher API"});
}

TEST_F(ListRefreshTest, look_ups_give_only_listed_servers) {
  EXPECT_FALSE(state->find_server("tarrow-merrow")) << "before the first answer";
  nlohmann::ordered_json old_format = list_document(good_server("tarrow-old", 1));
  old_format.erase("sequence");
  ListedServer unusable = good_server("tarrow-bad", 1);
  unusable.address = "nowhere";
  answer_with({signed_list(good_server("tarrow-merrow", 5)), signed_list(old_format), signed_list(unusable),
               signed_list(good_server("tarrow-back", 3))});
  ASSERT_EQ(fetch(), FetchOutcome::answered);
  restart();
  answer_with({signed_list(good_server("tarrow-merrow", 5)), signed_list(old_format), signed_list(unusable),
               signed_list(good_server("tarrow-back", 2))});
  ASSERT_EQ(fetch(), FetchOutcome::answered);

  EXPECT_EQ(state->find_server("tarrow-merrow"),
            read_server_list(nlohmann::json::parse(list_document(good_server("tarrow-merrow", 5)).dump())).value());
  for (const std::string name : {"tarrow-old", "tarrow-bad", "tarrow-back", "tarrow-absent"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(state->find_server(name));
  }
}

}  // namespace
}  // namespace tarrow
