#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarrow {

// The largest refresh token the stored login keeps, the bound the credential
// store sets for one secret.
inline constexpr std::size_t kMaxStoredLoginBytes = 2560;

enum class CredentialStoreError : std::uint8_t {
  unavailable = 0,  // the store could not be reached or refused the call
  not_text = 1,     // the stored bytes are not UTF-8
  // The store is locked, or has no keyring to keep it in: the user closed
  // its prompt to unlock or create one, or it was locked before.
  locked = 2,
};

// The platform's store of one secret per target name. Implementations only
// move bytes; the rules of the stored login are the functions below.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Replaces the secret of `target`; a failure when the store did not keep it.
  [[nodiscard]] virtual std::expected<void, CredentialStoreError> write(std::string_view target,
                                                                        std::string_view secret) = 0;
  // The stored bytes, nullopt when nothing is stored under `target`.
  [[nodiscard]] virtual std::expected<std::optional<std::string>, CredentialStoreError> read(
      std::string_view target) = 0;
  // Removing a secret that is not there succeeds.
  [[nodiscard]] virtual std::expected<void, CredentialStoreError> remove(std::string_view target) = 0;
};

// Keeps the refresh token; a token over the bound is not kept (unavailable)
// and the store is not called.
[[nodiscard]] std::expected<void, CredentialStoreError> write_credential(CredentialStore& store,
                                                                         std::string_view target,
                                                                         std::string_view token);
// The stored refresh token (empty when an empty secret is stored), nullopt
// when none is stored, or a failure, also for bytes that are not UTF-8.
[[nodiscard]] std::expected<std::optional<std::string>, CredentialStoreError> read_credential(CredentialStore& store,
                                                                                              std::string_view target);
[[nodiscard]] std::expected<void, CredentialStoreError> delete_credential(CredentialStore& store,
                                                                          std::string_view target);

}  // namespace tarrow
