// The stored login when the Secret Service's collection is locked. This suite
// runs on a Secret Service of its own (see CMakeLists.txt): a locked
// collection can only be unlocked again through a password prompt.
#include "secret_service.hpp"

namespace tarrow {
namespace {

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
  // Both say the keyring is locked, which the sign-in view tells the user.
  const auto read = read_credential(store, target);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), CredentialStoreError::locked);
  const auto removed = delete_credential(store, target);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), CredentialStoreError::locked);
  EXPECT_EQ(locked_items_for(target), 1u) << "a failed delete leaves the login where it was";

  // Nothing stored under a name is still an absence, and deleting it is done.
  const std::string never_written = unique_target();
  EXPECT_EQ(read_outcome(read_credential(store, never_written)), "absent");
  EXPECT_TRUE(delete_credential(store, never_written));
}

}  // namespace
}  // namespace tarrow
