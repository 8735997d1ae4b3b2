#include "core/signin/browser_sign_in.hpp"
#include "core/signin/session.hpp"
#include "core/signin/tokens.hpp"
#include "identity_server.hpp"
#include "secret_service.hpp"
#include "support/identity_login.hpp"
#include "support/recording_app.hpp"
#include "support/run_task.hpp"
#include "support/sign_in_fakes.hpp"
#include "support/temp_folder.hpp"

namespace tarrow {
namespace {

// Sessions that share one stored login on the real Secret Service, as two
// runs of the launcher with the same identifier do.
class StoredLoginAcrossRuns : public SecretServiceTest {
 protected:
  void SetUp() override {
    SecretServiceTest::SetUp();
    ASSERT_TRUE(identity.start());
    Settings settings;
    settings.log_path = temp.path() / "launcher.log";
    settings.identity_url = identity.url();
    app.register_launcher(settings);
  }

  std::shared_ptr<SignInSession> run_of_the_launcher() {
    SignInServices services;
    services.credentials = credentials;
    services.browser = opener;
    return std::make_shared<SignInSession>(app, *sign_in_endpoints(identity.url(), api_client().value()), target,
                                           services);
  }

  static SignInPhase phase_of(SignInSession& session) { return lock_sign_in_state(session)->phase; }

  TempFolder temp;
  dev::IdentityServer identity;
  std::shared_ptr<SecretCredentialStore> credentials = std::make_shared<SecretCredentialStore>();
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  Runtime runtime{2, 2};
  RecordingApp app{runtime};
};

TEST_F(StoredLoginAcrossRuns, a_browser_sign_in_is_kept_for_the_next_run_until_sign_out) {
  auto first_run = run_of_the_launcher();
  run_task(runtime, recheck_sign_in(first_run));
  ASSERT_EQ(phase_of(*first_run), SignInPhase(SignedOut{}));
  sign_in(*first_run);
  ASSERT_EQ(opener->opened().size(), 1u);
  const auto login = follow_sign_in_page(opener->opened()[0]);
  ASSERT_TRUE(login);
  run_task(runtime, complete_browser_sign_in(first_run, login->link));
  ASSERT_EQ(phase_of(*first_run), SignInPhase(SignedIn{"player@greywick.example"}));
  const auto stored = read_credential(store, target);
  ASSERT_TRUE(stored && *stored);
  EXPECT_TRUE(identity.refresh_token_is_valid(**stored));

  auto second_run = run_of_the_launcher();
  run_task(runtime, recheck_sign_in(second_run));
  EXPECT_EQ(phase_of(*second_run), SignInPhase(SignedIn{"player@greywick.example"}));
  EXPECT_EQ(opener->opened().size(), 1u) << "no browser for a stored login";
  EXPECT_EQ(dev::form_value(identity.token_requests().back(), "grant_type"), "refresh_token");

  run_task(runtime, sign_out_and_revoke(second_run));
  EXPECT_EQ(phase_of(*second_run), SignInPhase(SignedOut{}));
  EXPECT_EQ(read_outcome(read_credential(store, target)), "absent");
  ASSERT_EQ(identity.revocations().size(), 1u);
  EXPECT_EQ(dev::form_value(identity.revocations()[0], "token"), **stored);
  EXPECT_FALSE(identity.refresh_token_is_valid(**stored));
}

TEST_F(StoredLoginAcrossRuns, a_refresh_token_over_the_bound_ends_with_problem_5_and_no_stored_login) {
  ASSERT_TRUE(write_credential(store, target, identity.issue_refresh_token("player@greywick.example")));
  dev::ScriptedAnswer answer;
  answer.status = 200;
  answer.body = R"({"access_token":"a","refresh_token":")" + std::string(2561, 'r') + R"(","expires_in":60})";
  identity.script_token_answers({answer});
  auto run = run_of_the_launcher();
  run_task(runtime, recheck_sign_in(run));
  EXPECT_EQ(phase_of(*run), SignInPhase(SignedOut{SignInProblem::credential_store_failed}));
  EXPECT_EQ(read_outcome(read_credential(store, target)), "absent");
}

}  // namespace
}  // namespace tarrow
