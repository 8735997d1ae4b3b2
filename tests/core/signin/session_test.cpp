#include "signin/session.hpp"

#include <fmt/format.h>

#include "sign_in_fixture.hpp"

namespace tarrow {
namespace {

using SignInSessionTest = SignInTest;

TEST_F(SignInSessionTest, the_first_view_is_revision_0_checking) {
  EXPECT_EQ(sign_in_view_to_json(sign_in_view_snapshot(*session)),
            R"({"revision":0,"view":{"screen":"busy","text":"Checking your sign-in"}})");
  EXPECT_TRUE(app.events().empty());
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
