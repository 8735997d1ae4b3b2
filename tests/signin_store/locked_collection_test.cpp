// The stored login when the Secret Service's collection is locked. This suite
// runs on a Secret Service of its own (see CMakeLists.txt): a locked
// collection can only be unlocked again through a password prompt.
#include <gio/gio.h>

#include "app/platform/gobject.hpp"
#include "secret_service.hpp"

namespace tarrow {
namespace {

struct GVariantUnref {
  void operator()(GVariant* value) const {
    if (value != nullptr) g_variant_unref(value);
  }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

constexpr const char* kSecretsName = "org.freedesktop.secrets";
constexpr const char* kDefaultCollection = "/org/freedesktop/secrets/aliases/default";

GVariantPtr call_secret_service(const char* method, GVariant* parameters) {
  GError* raw_error = nullptr;
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  GErrorPtr error(raw_error);
  if (!bus) return nullptr;
  raw_error = nullptr;
  GVariantPtr reply(g_dbus_connection_call_sync(bus.get(), kSecretsName, "/org/freedesktop/secrets",
                                                "org.freedesktop.Secret.Service", method, parameters, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &raw_error));
  error.reset(raw_error);
  return reply;
}

// Locks the default collection the way any program of the session may.
bool lock_default_collection() {
  const char* objects[] = {kDefaultCollection, nullptr};
  return call_secret_service("Lock", g_variant_new("(^ao)", objects)) != nullptr;
}

// How many items carry the target, counted over the locked ones too.
std::size_t locked_items_for(const std::string& target) {
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "target", target.c_str());
  const GVariantPtr reply = call_secret_service("SearchItems", g_variant_new("(a{ss})", &attributes));
  if (!reply) return 0;
  GVariantPtr locked(g_variant_get_child_value(reply.get(), 1));
  return g_variant_n_children(locked.get());
}

using LockedCollection = SecretServiceTest;

TEST_F(LockedCollection, reading_and_deleting_fail_without_a_prompt_and_the_login_stays) {
  ASSERT_TRUE(write_credential(store, target, "kept login"));
  ASSERT_TRUE(lock_default_collection());
  ASSERT_EQ(locked_items_for(target), 1u);

  // A prompt would wait for a user who is not there; these return at once.
  EXPECT_EQ(read_outcome(read_credential(store, target)), "failed");
  const auto removed = delete_credential(store, target);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), CredentialStoreError::unavailable);
  EXPECT_EQ(locked_items_for(target), 1u) << "a failed delete leaves the login where it was";

  // Nothing stored under a name is still an absence, and deleting it is done.
  const std::string never_written = unique_target();
  EXPECT_EQ(read_outcome(read_credential(store, never_written)), "absent");
  EXPECT_TRUE(delete_credential(store, never_written));
}

}  // namespace
}  // namespace tarrow
