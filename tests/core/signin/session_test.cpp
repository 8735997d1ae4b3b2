#include "core/signin/session.hpp"

#include <fmt/format.h>

#include "core/lists/servers_state.hpp"
#include "sign_in_fixture.hpp"

namespace tarrow {
namespace {

using SignInSessionTest = SignInTest;

// Counts the list refreshes that asked for a token, and gives none.
class CountingTokens final : public AccessTokenSource {
 public:
  asio::awaitable<AccessTokenResult> access_token() override {
    ++asked;
    co_return std::unexpected(AccessTokenError{false});
  }
  std::atomic<int> asked = 0;
};

// The servers state a publish keeps in step, with lists shown as after a fetch.
class SignInPublishTest : public SignInTest {
 protected:
  SignInPublishTest() {
    ServersStateParts parts{
        .endpoint = lists_endpoint(identity.url()).value(),
        .installed_record = no_installed_records(),
        .list_key = ListKey::from_text(build::kListKey).value(),
        .accepted = AcceptedSequences{},
        .access_tokens = tokens,
        .signed_in = [this] { return session->is_signed_in(); },
    };
    servers = std::make_shared<ServersState>(app, std::move(parts));
    app.launcher()->servers = servers;
    auto data = servers->lock_data();
    data->listing = ServerListing{};
    data->loading = false;
    data->last_refresh = std::chrono::steady_clock::now();
  }
  // A refresh task holds the servers state until it ends.
  ~SignInPublishTest() override {
    app.launcher()->servers.reset();
    eventually([this] { return servers.use_count() == 1; }, std::chrono::seconds(20));
  }

  std::size_t servers_events() const {
    const auto events = app.events();
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [](const SentEvent& event) { return event.name == "servers"; }));
  }

  std::shared_ptr<CountingTokens> tokens = std::make_shared<CountingTokens>();
  std::shared_ptr<ServersState> servers;
};

TEST_F(SignInSessionTest, the_first_view_is_revision_0_checking) {
  EXPECT_EQ(sign_in_view_to_json(sign_in_view_snapshot(*session)),
            R"({"revision":0,"view":{"screen":"busy","text":"Checking your sign-in"}})");
  EXPECT_TRUE(app.events().empty());
}

// The servers state asks this often; it must agree with the screen the page shows.
TEST_F(SignInSessionTest, is_signed_in_agrees_with_the_signed_in_screen_in_every_phase) {
  struct Case {
    const char* name;
    SignInPhase phase;
  };
  const Case cases[] = {
      {"checking", Checking{}},
      {"signed out", SignedOut{}},
      {"waiting", Waiting{}},
      {"signing in", SigningIn{}},
      {"signed in", SignedIn{"ada@example.org"}},
      {"signed in without an email", SignedIn{}},
      {"unreachable", Unreachable{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lock_sign_in_state(*session)->phase = c.phase;
    EXPECT_EQ(session->is_signed_in(), screen() == "signedIn");
  }
}

TEST_F(SignInSessionTest, publishing_the_same_phase_again_raises_the_revision_and_sends_it) {
  EXPECT_TRUE(set_sign_in_phase(*session, SignedOut{}));
  EXPECT_TRUE(set_sign_in_phase(*session, SignedOut{}));
  const auto events = sign_in_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].starts_with(R"({"revision":1,"view":{"screen":"signedOut")"));
  EXPECT_EQ(events[1], "{\"revision\":2" + events[0].substr(13));
  EXPECT_EQ(sign_in_view_to_json(sign_in_view_snapshot(*session)), events[1]);
}

TEST_F(SignInPublishTest, every_signed_out_publish_empties_the_server_lists_and_publishes_them) {
  const std::uint64_t generation = servers->generation();
  for (std::size_t publish = 1; publish <= 2; ++publish) {
    SCOPED_TRACE(publish);
    EXPECT_TRUE(set_sign_in_phase(*session, SignedOut{}));
    EXPECT_EQ(servers_events(), publish);
    EXPECT_EQ(servers->generation(), generation + publish);
    auto data = servers->lock_data();
    EXPECT_FALSE(data->listing);
    EXPECT_TRUE(data->loading);
    EXPECT_FALSE(data->last_refresh);
    data->listing = ServerListing{};
  }
  EXPECT_EQ(tokens->asked, 0) << "no list refresh while signed out";
}

TEST_F(SignInPublishTest, a_signed_in_publish_starts_a_list_refresh_and_other_screens_leave_the_lists) {
  const std::uint64_t generation = servers->generation();
  const SignInPhase others[] = {Checking{}, Waiting{PendingSignIn{"s", "v", "p", SignInProblem::none}}, SigningIn{},
                                Unreachable{SignInProblem::provider_unreachable}};
  for (const SignInPhase& other : others) {
    SCOPED_TRACE(other.index());
    apply_sign_in_trigger(*session, sign_in_trigger::BrowserSignInEnds{other});
  }
  EXPECT_EQ(servers_events(), 0u);
  EXPECT_EQ(servers->generation(), generation);
  EXPECT_TRUE(servers->lock_data()->listing);
  EXPECT_EQ(tokens->asked, 0);

  EXPECT_TRUE(set_sign_in_phase(*session, SignedIn{"a@x"}));
  ASSERT_TRUE(app.wait_for_events([&](const auto&) { return tokens->asked == 1; }));
  EXPECT_EQ(servers_events(), 0u);
  EXPECT_EQ(servers->generation(), generation);
}

TEST_F(SignInSessionTest, is_built_for_the_built_in_domain_or_the_loopback_override) {
  struct Case {
    const char* name;
    std::optional<std::string> identity_url;
    const char* identifier;
    const char* token;
    bool https_only;
    const char* target;
  };
  const Case cases[] = {
      {"built-in", std::nullopt, "com.greywick.tarrow.launcher", "https://signin.greywick.example/oauth2/token", true,
       "com.greywick.tarrow.launcher/refresh-token"},
      {"override", "http://127.0.0.1:4567", "com.greywick.tarrow.launcher.debug-9222",
       "http://127.0.0.1:4567/oauth2/token", false, "com.greywick.tarrow.launcher.debug-9222/refresh-token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings;
    settings.identity_url = c.identity_url;
    auto built = build_sign_in_session(app, settings, c.identifier, SignInServices{});
    ASSERT_TRUE(built) << built.error();
    const std::string token =
        c.identity_url ? std::string(c.token) : fmt::format("https://{}/oauth2/token", build::kSignInDomain);
    EXPECT_EQ((*built)->endpoints().token, token);
    EXPECT_EQ((*built)->endpoints().http->config().https_only, c.https_only);
    EXPECT_EQ((*built)->credential_target(), c.target);
    EXPECT_EQ(lock_sign_in_state(**built)->phase, SignInPhase(Checking{}));
  }
}

TEST_F(SignInSessionTest, the_view_command_reads_without_publishing) {
  set_sign_in_phase(*session, SignedIn{"a@x"});
  const auto before = app.events().size();
  EXPECT_EQ(sign_in_view_snapshot(*session).revision, 1u);
  EXPECT_EQ(sign_in_view_snapshot(*session).revision, 1u);
  EXPECT_EQ(app.events().size(), before);
}

}  // namespace
}  // namespace tarrow
