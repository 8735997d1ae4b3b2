#include "core/signin/tokens.hpp"

#include <fmt/format.h>
#include <asio/use_future.hpp>

#include "sign_in_fixture.hpp"

namespace tarrow {
namespace {

using AccessTokens = SignInTest;

dev::ScriptedAnswer answer(int status, std::string body) {
  dev::ScriptedAnswer scripted;
  scripted.status = status;
  scripted.body = std::move(body);
  return scripted;
}

// The token, or nullopt for either failure.
std::optional<std::string> token_of(const AccessTokenResult& result) {
  if (!result) return std::nullopt;
  return *result;
}

std::string id_token_for(std::string_view email) {
  const std::string claims = fmt::format(R"({{"email":"{}"}})", email);
  return "h." + base64url_encode({reinterpret_cast<const unsigned char*>(claims.data()), claims.size()}) + ".s";
}

std::string tokens_json(std::string_view access, std::string_view email, std::uint64_t expires_in = 3600) {
  return fmt::format(R"({{"access_token":"{}","id_token":"{}","expires_in":{}}})", access, id_token_for(email),
                     expires_in);
}

TEST_F(AccessTokens, each_refresh_outcome_at_start_leads_to_its_phase) {
  enum class Login { none, valid, unknown, empty, not_utf8, unreadable, locked };
  struct Case {
    const char* name;
    Login login;
    std::optional<dev::ScriptedAnswer> answer;
    SignInPhase expected;
    std::optional<bool> unreachable;  // nullopt: a token
    const char* log;
  };
  const Case cases[] = {
      {"no stored login", Login::none, std::nullopt, SignedOut{}, false, "sign-in: no stored login"},
      {"store unreadable", Login::unreadable, std::nullopt, SignedOut{SignInProblem::credential_store_failed}, false,
       "sign-in: the credential store couldn't be read"},
      {"keyring locked", Login::locked, std::nullopt,
       SignedOut{SignInProblem::credential_store_failed, SignInProblemDetail::keyring_locked}, false,
       "sign-in: the credential store couldn't be read"},
      {"stored bytes not UTF-8", Login::not_utf8, std::nullopt, SignedOut{SignInProblem::credential_store_failed},
       false, "sign-in: the credential store couldn't be read"},
      {"login refused", Login::unknown, std::nullopt, SignedOut{SignInProblem::login_refused}, false,
       "sign-in: the stored login was refused, so it is forgotten"},
      {"empty login is sent and refused", Login::empty, std::nullopt, SignedOut{SignInProblem::login_refused}, false,
       "sign-in: the stored login was refused, so it is forgotten"},
      {"503", Login::valid, answer(503, ""), Unreachable{SignInProblem::provider_unreachable}, true,
       "sign-in: couldn't reach the identity provider"},
      {"429", Login::valid, answer(429, "slow down"), Unreachable{SignInProblem::provider_unreachable}, true,
       "sign-in: couldn't reach the identity provider"},
      {"500 with invalid_grant", Login::valid, answer(500, R"({"error":"invalid_grant"})"),
       Unreachable{SignInProblem::provider_unreachable}, true, "sign-in: couldn't reach the identity provider"},
      {"200 that is not tokens", Login::valid, answer(200, R"({"access_token":"a"})"),
       Unreachable{SignInProblem::unexpected_answer}, true, "sign-in: the identity provider's answer was unexpected"},
      {"400 with another error", Login::valid, answer(400, R"({"error":"invalid_client"})"),
       Unreachable{SignInProblem::unexpected_answer}, true, "sign-in: the identity provider's answer was unexpected"},
      {"400 that is not JSON", Login::valid, answer(400, "Bad Request"), Unreachable{SignInProblem::unexpected_answer},
       true, "sign-in: the identity provider's answer was unexpected"},
      {"200 after a byte-order mark", Login::valid, answer(200, "\xEF\xBB\xBF" + tokens_json("a", "p@x")),
       Unreachable{SignInProblem::unexpected_answer}, true, "sign-in: the identity provider's answer was unexpected"},
      {"200 with a NUL byte after the tokens", Login::valid,
       answer(200, tokens_json("a", "p@x") + std::string(1, '\0')), Unreachable{SignInProblem::unexpected_answer}, true,
       "sign-in: the identity provider's answer was unexpected"},
      {"refreshed", Login::valid, std::nullopt, SignedIn{"player@greywick.example"}, std::nullopt,
       "sign-in: refreshed the access token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store->clear();
    std::optional<std::string> sent;  // the stored login that the request carries
    switch (c.login) {
      case Login::none: break;
      case Login::valid: sent = identity.issue_refresh_token("player@greywick.example"); break;
      case Login::unknown: sent = "forgotten-by-the-domain"; break;
      case Login::empty: sent = ""; break;
      case Login::not_utf8: store->put(kTestTarget, "\xFF\xFE"); break;
      case Login::unreadable: store->fail_reads(true); break;
      case Login::locked:
        store->fail_reads(true);
        store->fail_with(CredentialStoreError::locked);
        break;
    }
    if (sent) store->put(kTestTarget, *sent);
    if (c.answer) identity.script_token_answers({*c.answer});
    session = make_session();
    const auto requests_before = identity.token_requests().size();
    const auto result = run_task(runtime, refresh_access_token(session));
    const auto requests = identity.token_requests();
    if (sent) {
      ASSERT_EQ(requests.size(), requests_before + 1);
      EXPECT_EQ(requests.back(), (dev::Form{{"grant_type", "refresh_token"},
                                            {"client_id", std::string(build::kOAuthClientId)},
                                            {"refresh_token", *sent}}));
    } else {
      EXPECT_EQ(requests.size(), requests_before) << "nothing is sent without a readable login";
    }
    EXPECT_EQ(phase(), c.expected);
    EXPECT_TRUE(logged(c.log));
    if (c.unreachable) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().unreachable, *c.unreachable);
    } else {
      ASSERT_TRUE(result);
      EXPECT_EQ(identity.account_of_access_token(*result), "player@greywick.example");
    }
    if (c.login == Login::unknown || c.login == Login::empty) {
      EXPECT_FALSE(store->stored(kTestTarget));
    }
  }
}

TEST_F(AccessTokens, a_domain_that_stalls_past_the_read_time_out_is_unreachable) {
  session = make_session(std::chrono::milliseconds(300));
  store->put(kTestTarget, identity.issue_refresh_token("player@greywick.example"));
  dev::ScriptedAnswer stall;
  stall.stall = std::chrono::seconds(20);
  stall.status = 200;
  identity.script_token_answers({stall});
  const auto result = run_task(runtime, refresh_access_token(session));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().unreachable);
  EXPECT_EQ(phase(), SignInPhase(Unreachable{SignInProblem::provider_unreachable}));
}

TEST_F(AccessTokens, an_https_only_client_given_a_plain_address_gets_no_answer) {
  HttpClientConfig config = api_client_builder();
  config.https_only = true;
  session = std::make_shared<SignInSession>(app, *sign_in_endpoints(identity.url(), HttpClient::build(config).value()),
                                            kTestTarget, session->services());
  store->put(kTestTarget, identity.issue_refresh_token("player@greywick.example"));
  const auto result = run_task(runtime, refresh_access_token(session));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().unreachable);
  EXPECT_TRUE(identity.token_requests().empty());
}

TEST_F(AccessTokens, a_background_refresh_never_ends_a_pending_browser_sign_in) {
  const std::string page = begin_browser_sign_in();
  const SignInPhase pending = phase();
  const auto events_before = app.events().size();

  EXPECT_FALSE(run_task(runtime, refresh_access_token(session)));  // no stored login
  store->put(kTestTarget, "forgotten-by-the-domain");
  EXPECT_FALSE(run_task(runtime, refresh_access_token(session)));  // refused
  EXPECT_EQ(phase(), pending);
  EXPECT_EQ(app.events().size(), events_before);
  EXPECT_FALSE(store->stored(kTestTarget)) << "a refused login is forgotten all the same";

  complete(confirmed_link(page));
  EXPECT_EQ(phase(), SignInPhase(SignedIn{"player@greywick.example"}));
}

TEST_F(AccessTokens, an_unreachable_domain_leaves_a_signed_in_user_signed_in) {
  store->put(kTestTarget, identity.issue_refresh_token("player@greywick.example"));
  ASSERT_TRUE(run_task(runtime, refresh_access_token(session)));
  clock_offset = 3600;
  const auto events_before = app.events().size();
  identity.script_token_answers({answer(503, "")});
  const auto result = run_task(runtime, refresh_access_token(session));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().unreachable);
  EXPECT_EQ(phase(), SignInPhase(SignedIn{"player@greywick.example"}));
  EXPECT_EQ(app.events().size(), events_before);
}

TEST_F(AccessTokens, a_token_is_reused_only_while_more_than_60_seconds_of_it_are_left) {
  identity.set_expires_in(120);
  store->put(kTestTarget, identity.issue_refresh_token("player@greywick.example"));
  const auto first = run_task(runtime, refresh_access_token(session));
  ASSERT_TRUE(first);
  clock_offset = 59;
  EXPECT_EQ(token_of(run_task(runtime, refresh_access_token(session))), token_of(first));
  EXPECT_EQ(identity.token_requests().size(), 1u);
  clock_offset = 60;
  const auto second = run_task(runtime, refresh_access_token(session));
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  EXPECT_EQ(identity.token_requests().size(), 2u);
}

TEST_F(AccessTokens, a_lifetime_beyond_the_clock_is_held_at_its_end) {
  store->put(kTestTarget, "r");
  identity.script_token_answers({answer(200, tokens_json("a", "p@x", 18446744073709551615ull))});
  EXPECT_EQ(token_of(run_task(runtime, refresh_access_token(session))), "a");
  EXPECT_EQ(token_of(run_task(runtime, refresh_access_token(session))), "a");
  EXPECT_EQ(identity.token_requests().size(), 1u);
}

TEST_F(AccessTokens, callers_queue_behind_a_refresh_in_flight_and_share_its_token) {
  store->put(kTestTarget, identity.issue_refresh_token("player@greywick.example"));
  dev::ScriptedAnswer slow;
  slow.stall = std::chrono::milliseconds(300);
  identity.script_token_answers({slow});
  std::vector<std::future<AccessTokenResult>> callers;
  for (int i = 0; i < 3; ++i) {
    callers.push_back(asio::co_spawn(runtime.executor(), refresh_access_token(session), asio::use_future));
  }
  std::vector<AccessTokenResult> results;
  for (auto& caller : callers) results.push_back(caller.get());
  ASSERT_TRUE(results[0]);
  EXPECT_EQ(token_of(results[1]), *results[0]);
  EXPECT_EQ(token_of(results[2]), *results[0]);
  EXPECT_EQ(identity.token_requests().size(), 1u);
}

TEST_F(AccessTokens, a_new_refresh_token_replaces_the_stored_login_and_an_answer_without_one_leaves_it) {
  const std::string first = identity.issue_refresh_token("player@greywick.example");
  store->put(kTestTarget, first);
  ASSERT_TRUE(run_task(runtime, refresh_access_token(session)));
  EXPECT_EQ(store->stored(kTestTarget), first);
  EXPECT_EQ(store->writes(), 0);

  identity.set_rotate_refresh_tokens(true);
  clock_offset = 7200;
  ASSERT_TRUE(run_task(runtime, refresh_access_token(session)));
  const auto second = store->stored(kTestTarget);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, first);
  EXPECT_TRUE(identity.refresh_token_is_valid(*second));
}

TEST_F(AccessTokens, a_refresh_token_of_2560_bytes_is_kept_and_one_of_2561_is_not) {
  struct Case {
    std::size_t length;
    bool kept;
  };
  for (const Case c : {Case{2560, true}, Case{2561, false}}) {
    SCOPED_TRACE(c.length);
    store->clear();
    store->put(kTestTarget, identity.issue_refresh_token("player@greywick.example"));
    session = make_session();
    const std::string token(c.length, 'r');
    const int writes_before = store->writes();
    identity.script_token_answers(
        {answer(200, fmt::format(R"({{"access_token":"a","refresh_token":"{}","expires_in":3600}})", token))});
    const auto result = run_task(runtime, refresh_access_token(session));
    EXPECT_EQ(result.has_value(), c.kept);
    if (c.kept) {
      EXPECT_EQ(store->stored(kTestTarget), token);
      EXPECT_EQ(phase(), SignInPhase(SignedIn{std::nullopt}));
    } else {
      EXPECT_FALSE(result.error().unreachable);
      EXPECT_EQ(store->writes(), writes_before) << "the store is not asked to keep it";
      EXPECT_FALSE(store->stored(kTestTarget)) << "the old login is deleted";
      EXPECT_FALSE(lock_sign_in_state(*session)->access_token);
      EXPECT_EQ(phase(), SignInPhase(SignedOut{SignInProblem::credential_store_failed}));
      EXPECT_TRUE(logged("sign-in: the credential store didn't keep the login"));
    }
  }
}

TEST_F(AccessTokens, a_changed_email_is_published_and_an_unchanged_one_is_not) {
  store->put(kTestTarget, "r");
  identity.script_token_answers({answer(200, tokens_json("a1", "a@x", 0)), answer(200, tokens_json("a2", "a@x", 0)),
                                 answer(200, tokens_json("a3", "b@x", 0))});
  ASSERT_TRUE(run_task(runtime, refresh_access_token(session)));
  const auto after_first = app.events().size();
  ASSERT_TRUE(run_task(runtime, refresh_access_token(session)));
  EXPECT_EQ(app.events().size(), after_first);
  ASSERT_TRUE(run_task(runtime, refresh_access_token(session)));
  EXPECT_EQ(app.events().size(), after_first + 1);
  EXPECT_EQ(phase(), SignInPhase(SignedIn{"b@x"}));
}

TEST_F(AccessTokens, try_again_shows_checking_until_the_outcome) {
  store->put(kTestTarget, identity.issue_refresh_token("player@greywick.example"));
  identity.script_token_answers({answer(503, "")});
  run_task(runtime, recheck_sign_in(session));
  EXPECT_EQ(phase(), SignInPhase(Unreachable{SignInProblem::provider_unreachable}));

  const auto events_before = sign_in_events().size();
  retry_sign_in(session);
  ASSERT_TRUE(app.wait_for_events([&](const auto&) { return sign_in_events().size() == events_before + 2; }));
  EXPECT_EQ(phase(), SignInPhase(SignedIn{"player@greywick.example"}));
  const auto events = sign_in_events();
  ASSERT_GE(events.size(), 4u);
  EXPECT_NE(events[events.size() - 2].find("Checking your sign-in"), std::string::npos);

  run_task(runtime, recheck_sign_in(session));
  EXPECT_EQ(sign_in_events().size(), events_before + 2) << "a re-check while signed in does nothing";
}

TEST_F(AccessTokens, sign_out_forgets_and_revokes_the_stored_login) {
  const std::string refresh_token = identity.issue_refresh_token("player@greywick.example");
  store->put(kTestTarget, refresh_token);
  const auto access_token = run_task(runtime, refresh_access_token(session));
  ASSERT_TRUE(access_token);

  run_task(runtime, sign_out_and_revoke(session));
  EXPECT_EQ(phase(), SignInPhase(SignedOut{}));
  EXPECT_FALSE(store->stored(kTestTarget));
  EXPECT_FALSE(lock_sign_in_state(*session)->access_token);
  const auto revocations = identity.revocations();
  ASSERT_EQ(revocations.size(), 1u);
  EXPECT_EQ(revocations[0], (dev::Form{{"token", refresh_token}, {"client_id", std::string(build::kOAuthClientId)}}));
  EXPECT_FALSE(identity.refresh_token_is_valid(refresh_token));
  EXPECT_FALSE(identity.account_of_access_token(*access_token));
  const auto messages = app.log_messages();
  const auto signed_out =
      std::find(messages.begin(), messages.end(), "sign-in: signed out and forgot the stored login");
  ASSERT_NE(signed_out, messages.end());
  EXPECT_NE(std::find(signed_out, messages.end(), "sign-in: revoked the login"), messages.end());

  EXPECT_FALSE(run_task(runtime, refresh_access_token(session)));
  EXPECT_TRUE(logged("sign-in: no stored login"));
}

TEST_F(AccessTokens, sign_out_outcomes_are_logged) {
  struct Case {
    const char* name;
    bool stored;
    int revoke_status;
    bool remove_fails;
    bool read_fails;
    std::size_t revocations;
    std::vector<const char*> logs;
  };
  const Case cases[] = {
      {"no stored login", false, 200, false, false, 0, {"sign-in: signed out and forgot the stored login"}},
      {"revocation failed",
       true,
       503,
       false,
       false,
       1,
       {"sign-in: signed out and forgot the stored login", "sign-in: couldn't revoke the login"}},
      {"store kept the login",
       true,
       200,
       true,
       false,
       2,
       {"sign-in: signed out, but the credential store kept the login", "sign-in: revoked the login"}},
      // An unreadable login counts as none: it is still deleted, but nothing is revoked.
      {"store unreadable", true, 200, false, true, 2, {"sign-in: signed out and forgot the stored login"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store->clear();
    if (c.stored) store->put(kTestTarget, identity.issue_refresh_token("player@greywick.example"));
    store->fail_removes(c.remove_fails);
    store->fail_reads(c.read_fails);
    identity.set_revoke_status(c.revoke_status);
    run_task(runtime, sign_out_and_revoke(session));
    EXPECT_EQ(phase(), SignInPhase(SignedOut{}));
    if (!c.remove_fails) {
      EXPECT_FALSE(store->stored(kTestTarget));
    }
    EXPECT_EQ(identity.revocations().size(), c.revocations);
    for (const char* log : c.logs) EXPECT_TRUE(logged(log)) << log;
  }
}

TEST_F(AccessTokens, sign_out_while_waiting_abandons_the_pending_sign_in) {
  const std::string page = begin_browser_sign_in();
  run_task(runtime, sign_out_and_revoke(session));
  EXPECT_EQ(phase(), SignInPhase(SignedOut{}));
  complete(confirmed_link(page));
  EXPECT_EQ(phase(), SignInPhase(SignedOut{}));
  EXPECT_TRUE(logged("sign-in: ignored a link that matches no sign-in in progress"));
}

TEST_F(AccessTokens, sign_out_during_a_code_exchange_waits_for_it_and_then_signs_out) {
  const std::string link = confirmed_link(begin_browser_sign_in());
  dev::ScriptedAnswer slow;
  slow.stall = std::chrono::milliseconds(300);
  identity.script_token_answers({slow});
  start_browser_sign_in_completion(session, link);
  ASSERT_TRUE(app.wait_for_events([&](const auto&) { return identity.token_requests().size() == 1; }));
  start_sign_out(session);
  ASSERT_TRUE(app.wait_for_events([&](const auto&) { return !identity.revocations().empty(); }));

  const auto events = sign_in_events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_NE(events[events.size() - 3].find("Signing you in"), std::string::npos);
  EXPECT_NE(events[events.size() - 2].find(R"("screen":"signedIn")"), std::string::npos);
  EXPECT_NE(events[events.size() - 1].find(R"("screen":"signedOut")"), std::string::npos);
  EXPECT_FALSE(store->stored(kTestTarget));
  const auto revoked = dev::form_value(identity.revocations()[0], "token");
  ASSERT_TRUE(revoked);
  EXPECT_FALSE(identity.refresh_token_is_valid(*revoked));
}

}  // namespace
}  // namespace tarrow
