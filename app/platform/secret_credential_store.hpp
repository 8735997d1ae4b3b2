#pragma once

#include "core/signin/credential_store.hpp"

namespace tarrow {

// The stored login on the desktop's Secret Service (libsecret): one secret
// in the default collection, found by its target name.
class SecretCredentialStore final : public CredentialStore {
 public:
  [[nodiscard]] std::expected<void, CredentialStoreError> write(std::string_view target,
                                                                std::string_view secret) override;
  [[nodiscard]] std::expected<std::optional<std::string>, CredentialStoreError> read(std::string_view target) override;
  [[nodiscard]] std::expected<void, CredentialStoreError> remove(std::string_view target) override;
};

}  // namespace tarrow
