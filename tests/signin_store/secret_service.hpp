#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/platform/gobject.hpp"
#include "app/platform/secret_credential_store.hpp"
#include "core/signin/oauth.hpp"

namespace tarrow {

// What a read gave, as comparable text: "absent", "failed" or "stored: " and the login.
inline std::string read_outcome(const std::expected<std::optional<std::string>, CredentialStoreError>& read) {
  if (!read) return "failed";
  if (!*read) return "absent";
  return "stored: " + **read;
}

struct GVariantUnref {
  void operator()(GVariant* value) const {
    if (value != nullptr) g_variant_unref(value);
  }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

inline constexpr const char* kSecretsName = "org.freedesktop.secrets";
inline constexpr const char* kDefaultCollection = "/org/freedesktop/secrets/aliases/default";

// One call on the session bus; its reply, or null when it failed.
inline GVariantPtr call_on_session_bus(const char* name, const char* object, const char* interface, const char* method,
                                       GVariant* parameters) {
  GError* raw_error = nullptr;
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  GErrorPtr error(raw_error);
  if (!bus) return nullptr;
  raw_error = nullptr;
  GVariantPtr reply(g_dbus_connection_call_sync(bus.get(), name, object, interface, method, parameters, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &raw_error));
  error.reset(raw_error);
  return reply;
}

inline GVariantPtr call_secret_service(const char* method, GVariant* parameters) {
  return call_on_session_bus(kSecretsName, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", method,
                             parameters);
}

// Locks the default collection the way any program of the session may.
inline bool lock_default_collection() {
  const char* objects[] = {kDefaultCollection, nullptr};
  return call_secret_service("Lock", g_variant_new("(^ao)", objects)) != nullptr;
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
