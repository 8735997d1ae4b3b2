#include "app/platform/secret_credential_store.hpp"

#include <libsecret/secret.h>

#include <fmt/format.h>
#include <memory>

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

}  // namespace

bool SecretCredentialStore::write(std::string_view target, std::string_view secret) {
  const std::string target_text(target);
  const std::string label = fmt::format("Tarrow Launcher sign-in ({})", target);
  Value value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GError* raw_error = nullptr;
  const gboolean stored =
      secret_password_store_binary_sync(stored_login_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                        nullptr, &raw_error, "target", target_text.c_str(), nullptr);
  const Error error(raw_error);
  return stored && !error;
}

std::expected<std::optional<std::string>, CredentialStoreError> SecretCredentialStore::read(std::string_view target) {
  const std::string target_text(target);
  GError* raw_error = nullptr;
  const Value value(secret_password_lookup_binary_sync(stored_login_schema(), nullptr, &raw_error, "target",
                                                       target_text.c_str(), nullptr));
  const Error error(raw_error);
  if (error) return std::unexpected(CredentialStoreError::unavailable);
  if (!value) return std::nullopt;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  if (bytes == nullptr || length == 0) return std::string();
  return std::string(bytes, length);
}

std::expected<void, CredentialStoreError> SecretCredentialStore::remove(std::string_view target) {
  const std::string target_text(target);
  GError* raw_error = nullptr;
  // False without an error means nothing was stored, which is done too.
  secret_password_clear_sync(stored_login_schema(), nullptr, &raw_error, "target", target_text.c_str(), nullptr);
  const Error error(raw_error);
  if (error) return std::unexpected(CredentialStoreError::unavailable);
  return {};
}

}  // namespace tarrow
