#include "secret_service.hpp"

namespace tarrow {
namespace {

using StoredLoginOnSecretService = SecretServiceTest;

TEST_F(StoredLoginOnSecretService, a_written_login_reads_back_and_a_new_one_replaces_it) {
  EXPECT_EQ(read_outcome(read_credential(store, target)), "absent");
  ASSERT_TRUE(write_credential(store, target, "first"));
  EXPECT_EQ(read_outcome(read_credential(store, target)), "stored: first");
  ASSERT_TRUE(write_credential(store, target, "second"));
  EXPECT_EQ(read_outcome(read_credential(store, target)), "stored: second");
}

TEST_F(StoredLoginOnSecretService, deleting_removes_it_and_deleting_nothing_is_done) {
  ASSERT_TRUE(write_credential(store, target, "login"));
  EXPECT_TRUE(delete_credential(store, target));
  EXPECT_EQ(read_outcome(read_credential(store, target)), "absent");
  EXPECT_TRUE(delete_credential(store, target));
}

TEST_F(StoredLoginOnSecretService, an_empty_login_is_a_stored_login) {
  ASSERT_TRUE(write_credential(store, target, ""));
  EXPECT_EQ(read_outcome(read_credential(store, target)), "stored: ");
}

TEST_F(StoredLoginOnSecretService, bytes_that_are_not_utf8_are_a_failure_not_an_absence) {
  ASSERT_TRUE(store.write(target, "\xFF\xFEtoken"));
  const auto read = read_credential(store, target);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), CredentialStoreError::not_text);
}

TEST_F(StoredLoginOnSecretService, a_login_of_2560_bytes_is_kept_and_one_of_2561_is_not) {
  const std::string longest(2560, 'r');
  ASSERT_TRUE(write_credential(store, target, longest));
  EXPECT_EQ(read_outcome(read_credential(store, target)), "stored: " + longest);
  EXPECT_FALSE(write_credential(store, target, longest + "r"));
  EXPECT_EQ(read_outcome(read_credential(store, target)), "stored: " + longest) << "the store was not called";
}

TEST_F(StoredLoginOnSecretService, each_target_has_its_own_login) {
  const std::string other = unique_target();
  ASSERT_TRUE(write_credential(store, target, "ordinary"));
  ASSERT_TRUE(write_credential(store, other, "debug port"));
  EXPECT_EQ(read_outcome(read_credential(store, target)), "stored: ordinary");
  EXPECT_TRUE(delete_credential(store, other));
  EXPECT_EQ(read_outcome(read_credential(store, target)), "stored: ordinary");
}

}  // namespace
}  // namespace tarrow
