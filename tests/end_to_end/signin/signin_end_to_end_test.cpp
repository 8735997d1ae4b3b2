// The whole browser sign-in with the real launcher: the page asks for it, the
// "browser" (this test) confirms on the loopback sign-in domain, a second copy
// of the launcher hands the returning link over, and the stored login on the
// Secret Service carries the sign-in into the next run until sign-out.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "support/identity_login.hpp"
#include "support/launcher_with_backend.hpp"

namespace tarrow {
namespace {

constexpr const char* kEmail = "player@greywick.example";

class SignInThroughTheLauncher : public LauncherWithBackendTest {
 protected:
  nlohmann::json sign_in_view() { return driver->view("sign_in_view"); }
};

TEST_F(SignInThroughTheLauncher, signs_in_in_the_browser_stays_signed_in_and_signs_out_with_revocation) {
  start_launcher();
  ASSERT_TRUE(wait_for_sign_in_screen("signedOut")) << "no stored login yet";

  // sign_in: the authorize address goes to the opened-pages file.
  EXPECT_EQ(driver->invoke("sign_in"), nlohmann::json::array({"ok", "null"}));
  ASSERT_TRUE(eventually([&] { return lines_of(opened_pages()).size() == 1; }));
  const std::string page = lines_of(opened_pages())[0];
  EXPECT_TRUE(page.starts_with(identity.url("/oauth2/authorize?response_type=code&"))) << page;
  EXPECT_TRUE(wait_for_sign_in_screen("waiting"));

  // The browser's part, then the desktop starts a second copy with the link.
  const auto login = follow_sign_in_page(page);
  ASSERT_TRUE(login);
  ASSERT_TRUE(login->link.starts_with("greywick-tarrow://signin?state="));
  LauncherProcess second(kLauncher, environment, {login->link});
  EXPECT_EQ(second.wait_for_exit(), 0);
  standard_errors += second.standard_error();

  ASSERT_TRUE(wait_for_sign_in_screen("signedIn"));
  EXPECT_EQ(sign_in_view()["view"]["account"]["email"], kEmail);
  EXPECT_TRUE(page_shows(kEmail));
  const auto stored = credentials.read(target());
  ASSERT_TRUE(stored && *stored) << "the refresh token is in the stored login";
  const std::string refresh_token = **stored;
  EXPECT_TRUE(identity.refresh_token_is_valid(refresh_token));
  stop_launcher();

  // The next run with the same identifier signs in from the stored login.
  start_launcher();
  ASSERT_TRUE(wait_for_sign_in_screen("signedIn"));
  EXPECT_EQ(sign_in_view()["view"]["account"]["email"], kEmail);
  EXPECT_EQ(lines_of(opened_pages()).size(), 1u) << "no browser this time";
  EXPECT_EQ(dev::form_value(identity.token_requests().back(), "grant_type"), "refresh_token");

  // sign_out deletes the stored login and revokes it.
  EXPECT_EQ(driver->invoke("sign_out"), nlohmann::json::array({"ok", "null"}));
  ASSERT_TRUE(wait_for_sign_in_screen("signedOut"));
  ASSERT_TRUE(eventually([&] { return identity.revocations().size() == 1; }));
  EXPECT_EQ(dev::form_value(identity.revocations()[0], "token"), refresh_token);
  EXPECT_FALSE(identity.refresh_token_is_valid(refresh_token));
  const auto after = credentials.read(target());
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after) << "the stored login is gone";
  EXPECT_TRUE(wait_for_log_line(folders.log(), "sign-in: revoked the login"));
  stop_launcher();

  EXPECT_NE(logs.find("sign-in: signed in through the browser"), std::string::npos) << logs;
  EXPECT_NE(logs.find("sign-in: refreshed the access token"), std::string::npos) << logs;
  EXPECT_NE(logs.find("sign-in: signed out and forgot the stored login"), std::string::npos) << logs;

  // No code, verifier or token ever reaches the log or standard error.
  const auto first_exchange = identity.token_requests().front();
  std::vector<std::string> secrets{*dev::form_value(first_exchange, "code"),
                                   *dev::form_value(first_exchange, "code_verifier"), refresh_token};
  for (const auto& access_token : identity.issued_access_tokens()) secrets.push_back(access_token);
  ASSERT_GE(secrets.size(), 5u);
  for (const std::string& secret : secrets) {
    EXPECT_EQ(logs.find(secret), std::string::npos) << "a secret is in the log";
    EXPECT_EQ(standard_errors.find(secret), std::string::npos) << "a secret is on standard error";
  }
}

}  // namespace
}  // namespace tarrow
