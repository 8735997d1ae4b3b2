#include "core/signin/browser_sign_in.hpp"

#include <fstream>

#include "sign_in_fixture.hpp"

namespace tarrow {
namespace {

using BrowserSignIn = SignInTest;

std::vector<std::string> screens_of(const std::vector<std::string>& payloads) {
  std::vector<std::string> screens;
  for (const auto& payload : payloads) {
    const auto at = payload.find(R"("screen":")") + 10;
    screens.push_back(payload.substr(at, payload.find('"', at) - at));
  }
  return screens;
}

std::string names_of(const dev::Form& form) {
  std::string names;
  for (const auto& [name, value] : form) names += name + " ";
  return names;
}

TEST_F(BrowserSignIn, a_confirmed_sign_in_ends_signed_in_with_the_email_of_the_identity_token) {
  const std::string page = begin_browser_sign_in();
  EXPECT_TRUE(page.starts_with(identity.url("/oauth2/authorize?response_type=code&"))) << page;
  EXPECT_NE(sign_in_events().back().find(R"("screen":"waiting")"), std::string::npos);
  EXPECT_NE(sign_in_events().back().find(R"("problem":null)"), std::string::npos);

  const auto outcome = follow_sign_in_page(page);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->location.starts_with(std::string(build::kLandingPage) + "?state=")) << outcome->location;
  complete(outcome->link);

  EXPECT_EQ(phase(), SignInPhase(SignedIn{"player@greywick.example"}));
  EXPECT_EQ(screens_of(sign_in_events()),
            (std::vector<std::string>{"busy", "signedOut", "waiting", "busy", "signedIn"}));
  EXPECT_NE(sign_in_events()[3].find("Signing you in"), std::string::npos);

  const auto requests = identity.token_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(names_of(requests[0]), "grant_type client_id code redirect_uri code_verifier ");
  EXPECT_EQ(dev::form_value(requests[0], "grant_type"), "authorization_code");
  EXPECT_EQ(dev::form_value(requests[0], "redirect_uri"), std::string(build::kLandingPage));
  EXPECT_EQ(identity.token_request_content_types()[0], "application/x-www-form-urlencoded");

  const auto stored = store->stored(kTestTarget);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(identity.refresh_token_is_valid(*stored));
  const auto access_token = run_task(runtime, refresh_access_token(session));
  ASSERT_TRUE(access_token);
  EXPECT_EQ(identity.account_of_access_token(*access_token), "player@greywick.example");
  EXPECT_EQ(identity.token_requests().size(), 1u) << "the fresh access token is reused";

  EXPECT_TRUE(logged("sign-in: started a sign-in in the browser"));
  EXPECT_TRUE(logged("sign-in: signed in through the browser"));
  const std::string log = app.log_text();
  for (const std::string& secret : {*dev::form_value(requests[0], "code"),
                                    *dev::form_value(requests[0], "code_verifier"), *stored, *access_token}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << "a secret is in the log";
  }
}

TEST_F(BrowserSignIn, sign_in_outside_the_signed_out_screen_opens_nothing) {
  const SignInPhase phases[] = {Checking{}, Waiting{PendingSignIn{"s", "v", "p", SignInProblem::none}}, SigningIn{},
                                SignedIn{"a@x"}, Unreachable{SignInProblem::provider_unreachable}};
  for (const SignInPhase& held : phases) {
    SCOPED_TRACE(held.index());
    lock_sign_in_state(*session)->phase = held;
    const auto events_before = app.events().size();
    sign_in(*session);
    EXPECT_EQ(phase(), held);
    EXPECT_EQ(app.events().size(), events_before);
  }
  EXPECT_TRUE(opener->opened().empty());
}

TEST_F(BrowserSignIn, open_again_and_cancel_outside_the_waiting_screen_do_nothing) {
  const SignInPhase phases[] = {Checking{}, SignedOut{SignInProblem::browser_didnt_open}, SigningIn{}, SignedIn{"a@x"},
                                Unreachable{SignInProblem::provider_unreachable}};
  for (const SignInPhase& held : phases) {
    SCOPED_TRACE(held.index());
    lock_sign_in_state(*session)->phase = held;
    const auto events_before = app.events().size();
    open_sign_in_page_again(*session);
    cancel_sign_in(*session);
    EXPECT_EQ(phase(), held);
    EXPECT_EQ(app.events().size(), events_before);
  }
  EXPECT_TRUE(opener->opened().empty());
  EXPECT_FALSE(logged("sign-in: cancelled"));
}

TEST_F(BrowserSignIn, without_random_numbers_the_signed_out_screen_shows_problem_6) {
  SignInServices services = session->services();
  services.random = [](std::span<unsigned char>) { return false; };
  session = std::make_shared<SignInSession>(app, session->endpoints(), kTestTarget, services);
  start_signed_out();
  sign_in(*session);
  EXPECT_EQ(phase(), SignInPhase(SignedOut{SignInProblem::unexpected_answer}));
  EXPECT_TRUE(logged("sign-in: no random numbers for a sign-in"));
  EXPECT_TRUE(opener->opened().empty());
}

TEST_F(BrowserSignIn, a_browser_that_did_not_open_leaves_the_sign_in_pending_with_problem_0) {
  opener->succeed(false);
  const std::string page = begin_browser_sign_in();
  auto* waiting = std::get_if<Waiting>(&lock_sign_in_state(*session)->phase);
  ASSERT_NE(waiting, nullptr);
  EXPECT_EQ(waiting->pending.problem, SignInProblem::browser_didnt_open);
  EXPECT_TRUE(logged("sign-in: the browser didn't open"));
  EXPECT_NE(sign_in_events().back().find(R"("openAgain":"Open the page again","cancel":"Cancel","problem":"Your)"),
            std::string::npos);

  // Opening again with the problem shown clears it first.
  opener->succeed(true);
  const auto before = revision();
  open_sign_in_page_again(*session);
  EXPECT_EQ(revision(), before + 1);
  EXPECT_NE(sign_in_events().back().find(R"("problem":null)"), std::string::npos);

  // Without a problem shown nothing is published, but the page still opens.
  open_sign_in_page_again(*session);
  EXPECT_EQ(revision(), before + 1);
  EXPECT_EQ(opener->opened(), (std::vector<std::string>{page, page, page}));

  // The same state and verifier stay pending.
  complete(confirmed_link(page));
  EXPECT_EQ(phase(), SignInPhase(SignedIn{"player@greywick.example"}));
}

TEST_F(BrowserSignIn, a_headless_launcher_records_the_page_in_the_opened_pages_file) {
  change_settings([](Settings& settings) { settings.headless = true; });
  start_signed_out();
  sign_in(*session);
  EXPECT_TRUE(opener->opened().empty());
  std::ifstream file(temp.path() / "opened-pages.txt");
  std::string line;
  ASSERT_TRUE(std::getline(file, line));
  EXPECT_EQ(line, std::get<Waiting>(phase()).pending.page);
  EXPECT_FALSE(std::getline(file, line)) << "one line per page";
}

TEST_F(BrowserSignIn, a_headless_launcher_without_an_opened_pages_file_shows_problem_0) {
  change_settings([](Settings& settings) {
    settings.headless = true;
    settings.opened_pages.reset();
  });
  start_signed_out();
  sign_in(*session);
  EXPECT_EQ(std::get<Waiting>(phase()).pending.problem, SignInProblem::browser_didnt_open);
  EXPECT_TRUE(opener->opened().empty());
}

TEST_F(BrowserSignIn, a_link_after_cancel_matches_no_sign_in) {
  const std::string page = begin_browser_sign_in();
  cancel_sign_in(*session);
  EXPECT_EQ(phase(), SignInPhase(SignedOut{}));
  EXPECT_TRUE(logged("sign-in: cancelled"));

  complete(confirmed_link(page));
  EXPECT_EQ(phase(), SignInPhase(SignedOut{}));
  EXPECT_TRUE(logged("sign-in: ignored a link that matches no sign-in in progress"));
  EXPECT_TRUE(identity.token_requests().empty());
}

TEST_F(BrowserSignIn, links_that_answer_nothing_pending_change_nothing) {
  struct Case {
    const char* name;
    std::string link;
    const char* log;
  };
  begin_browser_sign_in();
  const Case cases[] = {
      {"other state", "greywick-tarrow://signin?state=AAAAAAAAAAAAAAAAAAAAAA&code=c",
       "sign-in: ignored a link that matches no sign-in in progress"},
      {"just the prefix", "greywick-tarrow:", "sign-in: ignored a link that isn't a sign-in"},
      {"other path", "greywick-tarrow://signin/x?state=s&code=c", "sign-in: ignored a link that isn't a sign-in"},
  };
  const SignInPhase pending = phase();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto events_before = app.events().size();
    complete(c.link);
    EXPECT_EQ(phase(), pending);
    EXPECT_EQ(app.events().size(), events_before);
    EXPECT_TRUE(logged(c.log));
  }
  EXPECT_TRUE(identity.token_requests().empty());
}

TEST_F(BrowserSignIn, an_error_link_ends_the_sign_in_with_problem_1_without_a_token_request) {
  const std::string page = begin_browser_sign_in();
  const auto outcome = follow_sign_in_page(page, "deny");
  ASSERT_TRUE(outcome);
  EXPECT_NE(outcome->link.find("error=access_denied"), std::string::npos);
  complete(outcome->link);
  EXPECT_EQ(phase(), SignInPhase(SignedOut{SignInProblem::page_didnt_finish}));
  EXPECT_TRUE(logged("sign-in: the sign-in page didn't finish"));
  EXPECT_TRUE(identity.token_requests().empty());
}

TEST_F(BrowserSignIn, each_outcome_of_the_code_exchange_ends_in_its_phase) {
  struct Case {
    const char* name;
    std::optional<dev::ScriptedAnswer> answer;
    std::optional<CredentialStoreError> store_fails;  // nullopt: the store keeps the login
    SignInPhase expected;
    const char* log;
  };
  auto answer = [](int status, std::string body) {
    dev::ScriptedAnswer scripted;
    scripted.status = status;
    scripted.body = std::move(body);
    return scripted;
  };
  const std::string long_token(2561, 'r');
  const Case cases[] = {
      {"503", answer(503, ""), std::nullopt, SignedOut{SignInProblem::provider_unreachable},
       "sign-in: couldn't reach the identity provider"},
      {"429", answer(429, ""), std::nullopt, SignedOut{SignInProblem::provider_unreachable},
       "sign-in: couldn't reach the identity provider"},
      {"invalid_grant", answer(400, R"({"error":"invalid_grant"})"), std::nullopt,
       SignedOut{SignInProblem::code_refused}, "sign-in: the browser's code was refused"},
      {"other refusal", answer(400, R"({"error":"invalid_request"})"), std::nullopt,
       SignedOut{SignInProblem::unexpected_answer}, "sign-in: the identity provider's answer was unexpected"},
      {"not JSON", answer(200, "<html>"), std::nullopt, SignedOut{SignInProblem::unexpected_answer},
       "sign-in: the identity provider's answer was unexpected"},
      {"no refresh token", answer(200, R"({"access_token":"a","expires_in":60})"), std::nullopt,
       SignedOut{SignInProblem::unexpected_answer}, "sign-in: the identity provider sent no refresh token"},
      {"null refresh token", answer(200, R"({"access_token":"a","refresh_token":null,"expires_in":60})"), std::nullopt,
       SignedOut{SignInProblem::unexpected_answer}, "sign-in: the identity provider sent no refresh token"},
      {"refresh token over the bound",
       answer(200, R"({"access_token":"a","refresh_token":")" + long_token + R"(","expires_in":60})"), std::nullopt,
       SignedOut{SignInProblem::credential_store_failed}, "sign-in: the credential store didn't keep the login"},
      {"store didn't keep it", std::nullopt, CredentialStoreError::unavailable,
       SignedOut{SignInProblem::credential_store_failed}, "sign-in: the credential store didn't keep the login"},
      {"keyring locked or its prompt closed", std::nullopt, CredentialStoreError::locked,
       SignedOut{SignInProblem::credential_store_failed, SignInProblemDetail::keyring_locked},
       "sign-in: the credential store didn't keep the login"},
  };
  start_signed_out();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store->clear();
    store->fail_writes(c.store_fails.has_value());
    if (c.store_fails) store->fail_with(*c.store_fails);
    const int writes_before = store->writes();
    sign_in(*session);
    const std::string link = confirmed_link(opener->opened().back());
    if (c.answer) identity.script_token_answers({*c.answer});
    complete(link);
    EXPECT_EQ(phase(), c.expected);
    EXPECT_TRUE(logged(c.log));
    EXPECT_FALSE(store->stored(kTestTarget));
    EXPECT_FALSE(lock_sign_in_state(*session)->access_token);
    if (std::string_view(c.name) == "refresh token over the bound") {
      EXPECT_EQ(store->writes(), writes_before) << "the store is not asked to keep it";
    }
  }
}

TEST_F(BrowserSignIn, a_code_the_domain_does_not_know_is_refused) {
  const std::string page = begin_browser_sign_in();
  std::string link = confirmed_link(page);
  link.replace(link.find("&code=") + 6, std::string::npos, "not-the-code");
  complete(link);
  EXPECT_EQ(phase(), SignInPhase(SignedOut{SignInProblem::code_refused}));
}

TEST_F(BrowserSignIn, two_copies_of_one_link_exchange_the_code_once) {
  const std::string link = confirmed_link(begin_browser_sign_in());
  start_browser_sign_in_completion(session, link);
  start_browser_sign_in_completion(session, link);
  ASSERT_TRUE(wait_for_phase(SignedIn{"player@greywick.example"}));
  ASSERT_TRUE(app.wait_for_events(
      [&](const auto&) { return logged("sign-in: ignored a link that matches no sign-in in progress"); }));
  EXPECT_EQ(identity.token_requests().size(), 1u);
}

}  // namespace
}  // namespace tarrow
