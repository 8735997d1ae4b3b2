#include "app/platform/secret_credential_store.hpp"

#include <libsecret/secret.h>

#include <fmt/format.h>
#include <memory>
#include <vector>

#include "app/platform/gobject.hpp"

namespace tarrow {
namespace {

struct ValueDeleter {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using Error = GErrorPtr;
using Value = std::unique_ptr<SecretValue, ValueDeleter>;

// The launcher's own schema, so no other program's secret is ever matched.
const SecretSchema* stored_login_schema() {
  static const SecretSchema schema = [] {
    SecretSchema made{};
    made.name = "com.greywick.tarrow.launcher.StoredLogin";
    made.flags = SECRET_SCHEMA_NONE;
    made.attributes[0].name = "target";
    made.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return made;
  }();
  return &schema;
}

using Item = GObjectPtr<SecretItem>;

// A locked collection, or a prompt to unlock or create one that the user
// closed, is told apart from a service that did not answer.
CredentialStoreError failure_of(const GError* error) {
  if (error != nullptr && (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
                           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))) {
    return CredentialStoreError::locked;
  }
  return CredentialStoreError::unavailable;
}

// Why a store into the default collection failed, asked of the service
// without a prompt. After a dismissed prompt for a new keyring the store
// fails on a collection that does not exist; after one to unlock, on a
// locked collection.
CredentialStoreError failure_of_store(const GError* error) {
  if (failure_of(error) == CredentialStoreError::locked) return CredentialStoreError::locked;
  GError* raw_error = nullptr;
  const GObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw_error));
  Error service_error(raw_error);
  if (!service || service_error) return CredentialStoreError::unavailable;
  raw_error = nullptr;
  const GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw_error));
  const Error collection_error(raw_error);
  if (collection_error) return CredentialStoreError::unavailable;
  if (!collection || secret_collection_get_locked(collection.get())) return CredentialStoreError::locked;
  return CredentialStoreError::unavailable;
}

// Every item stored under `target`, locked ones included. Nothing here asks
// the service to unlock: an unlock shows a password prompt, and these calls
// must answer at once. A locked item is a failure, never an absence.
std::expected<std::vector<Item>, CredentialStoreError> find_items(std::string_view target, SecretSearchFlags flags) {
  GError* raw_error = nullptr;
  const GObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw_error));
  Error error(raw_error);
  if (!service || error) return std::unexpected(CredentialStoreError::unavailable);
  const std::string target_text(target);
  const std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)> attributes(g_hash_table_new(g_str_hash, g_str_equal),
                                                                              &g_hash_table_unref);
  g_hash_table_insert(attributes.get(), const_cast<char*>("target"), const_cast<char*>(target_text.c_str()));
  raw_error = nullptr;
  GList* const listed =
      secret_service_search_sync(service.get(), stored_login_schema(), attributes.get(),
                                 static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_ALL), nullptr, &raw_error);
  error.reset(raw_error);
  std::vector<Item> items;
  for (GList* entry = listed; entry != nullptr; entry = entry->next) items.emplace_back(SECRET_ITEM(entry->data));
  g_list_free(listed);
  if (error) return std::unexpected(failure_of(error.get()));
  for (const auto& item : items) {
    if (secret_item_get_locked(item.get())) return std::unexpected(CredentialStoreError::locked);
  }
  return items;
}

}  // namespace

std::expected<void, CredentialStoreError> SecretCredentialStore::write(std::string_view target,
                                                                       std::string_view secret) {
  const std::string target_text(target);
  const std::string label = fmt::format("Tarrow Launcher sign-in ({})", target);
  Value value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GError* raw_error = nullptr;
  const gboolean stored =
      secret_password_store_binary_sync(stored_login_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                        nullptr, &raw_error, "target", target_text.c_str(), nullptr);
  const Error error(raw_error);
  if (!stored || error) return std::unexpected(failure_of_store(error.get()));
  return {};
}

std::expected<std::optional<std::string>, CredentialStoreError> SecretCredentialStore::read(std::string_view target) {
  // Secrets are loaded with the search; a locked item's secret cannot be.
  auto found = find_items(target, SECRET_SEARCH_LOAD_SECRETS);
  if (!found) return std::unexpected(found.error());
  if (found->empty()) return std::nullopt;
  const Value value(secret_item_get_secret(found->front().get()));
  if (!value) return std::unexpected(CredentialStoreError::unavailable);
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  if (bytes == nullptr || length == 0) return std::string();
  return std::string(bytes, length);
}

std::expected<void, CredentialStoreError> SecretCredentialStore::remove(std::string_view target) {
  auto found = find_items(target, SECRET_SEARCH_NONE);
  if (!found) return std::unexpected(found.error());
  for (const auto& item : *found) {
    GError* raw_error = nullptr;
    secret_item_delete_sync(item.get(), nullptr, &raw_error);
    const Error error(raw_error);
    if (error) return std::unexpected(failure_of(error.get()));
  }
  // Done only when nothing is left under the name.
  auto left = find_items(target, SECRET_SEARCH_NONE);
  if (!left) return std::unexpected(left.error());
  if (!left->empty()) return std::unexpected(CredentialStoreError::unavailable);
  return {};
}

}  // namespace tarrow
