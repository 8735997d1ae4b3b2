#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/platform/secret_credential_store.hpp"
#include "core/signin/oauth.hpp"

namespace tarrow {

// What a read gave, as comparable text: "absent", "failed" or "stored: " and the login.
inline std::string read_outcome(const std::expected<std::optional<std::string>, CredentialStoreError>& read) {
  if (!read) return "failed";
  if (!*read) return "absent";
  return "stored: " + **read;
}

// A target name no other test uses, removed again at the end.
class SecretServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
        << "needs a session bus with a Secret Service: run under tools/with-keyring.sh (see tools/test.sh)";
  }
  void TearDown() override { (void)store.remove(target); }

  static std::string unique_target() {
    return "com.greywick.tarrow.launcher.test-" + *random_base64url(system_random_bytes, 12) + "/refresh-token";
  }

  SecretCredentialStore store;
  const std::string target = unique_target();
};

}  // namespace tarrow
