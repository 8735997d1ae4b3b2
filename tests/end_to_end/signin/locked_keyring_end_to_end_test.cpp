// The real launcher started with its stored login in a locked keyring: the
// sign-in page tells the user to unlock it. Locking cannot be undone without
// a password prompt, so this suite runs on a Secret Service of its own (see
// CMakeLists.txt).

#include <gtest/gtest.h>

#include "signin_store/secret_service.hpp"
#include "support/launcher_with_backend.hpp"

namespace tarrow {
namespace {

constexpr const char* kLockedKeyring =
    "Your keyring (the Secret Service) is locked, or its password prompt was closed. Create or unlock your keyring, "
    "then try again.";

using LockedKeyringAtStart = LauncherWithBackendTest;

TEST_F(LockedKeyringAtStart, the_sign_in_page_says_to_unlock_the_keyring) {
  ASSERT_TRUE(write_credential(credentials, target(), identity.issue_refresh_token("player@greywick.example")));
  ASSERT_TRUE(lock_default_collection());
  start_launcher();
  ASSERT_TRUE(wait_for_sign_in_screen("signedOut"));
  EXPECT_EQ(driver->view("sign_in_view")["view"]["problem"], kLockedKeyring);
  EXPECT_TRUE(page_shows(kLockedKeyring));
  EXPECT_TRUE(wait_for_log_line(folders.log(), "sign-in: the credential store couldn't be read"));
  EXPECT_TRUE(identity.token_requests().empty()) << "nothing is sent without a readable login";
  stop_launcher();
}

}  // namespace
}  // namespace tarrow
