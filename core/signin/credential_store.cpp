#include "core/signin/credential_store.hpp"

#include "core/shell/text.hpp"

namespace tarrow {

std::expected<void, CredentialStoreError> write_credential(CredentialStore& store, std::string_view target,
                                                           std::string_view token) {
  if (token.size() > kMaxStoredLoginBytes) return std::unexpected(CredentialStoreError::unavailable);
  return store.write(target, token);
}

std::expected<std::optional<std::string>, CredentialStoreError> read_credential(CredentialStore& store,
                                                                                std::string_view target) {
  auto stored = store.read(target);
  if (!stored || !*stored) return stored;
  if (!is_valid_utf8(**stored)) return std::unexpected(CredentialStoreError::not_text);
  return stored;
}

std::expected<void, CredentialStoreError> delete_credential(CredentialStore& store, std::string_view target) {
  return store.remove(target);
}

}  // namespace tarrow
