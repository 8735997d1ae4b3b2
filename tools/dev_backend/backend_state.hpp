#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_server.hpp"
#include "identity_server.hpp"

namespace tarrow::dev {

// What the development backend keeps from one run to the next, so that the
// login a launcher stored and the list key it was given stay good: a user's
// launcher meets one sign-in domain and one launcher API, never a new one.
struct BackendState {
  IdentityState identity;
  // The raw 32-byte Ed25519 private key that signs the lists.
  std::string list_private_key;
  // Each demo server's list sequence, so a list never goes below one that a
  // launcher already accepted.
  std::map<std::string, std::uint64_t> list_sequences;
  // The digest of what each server's list said under its kept sequence
  // (`list_content_digest`): a list that says something else must not go
  // out under a sequence that a launcher already accepted.
  std::map<std::string, std::string> list_digests;
};

// SHA-256 of the list's document without its sequence and publishing time,
// as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string list_content_digest(const ListedServer& server);

// Gives each server the sequence it goes out under and keeps it, with its
// digest, in `state`: the kept sequence (or the server's own, when higher)
// while the content is the kept one, one above the kept one when the content
// changed since or when no digest was kept with it.
void settle_list_sequences(std::vector<ListedServer>& servers, BackendState& state);

// The file in a state folder that holds the state.
inline constexpr std::string_view kStateFileName = "state.json";

enum class StateFailure {
  unreadable,  // the file exists but couldn't be read
  damaged,     // the file was read but isn't a state this backend wrote
  unwritable,
};

struct StateError {
  StateFailure kind = StateFailure::damaged;
  std::string detail;
};

[[nodiscard]] std::string backend_state_text(const BackendState& state);
[[nodiscard]] std::expected<BackendState, StateError> parse_backend_state(std::string_view text);

// Nullopt when there is no state file yet: the backend then starts fresh.
[[nodiscard]] std::expected<std::optional<BackendState>, StateError> read_backend_state(
    const std::filesystem::path& file);
// Through a temporary beside `file` renamed over it, so a backend stopped
// mid-write leaves the previous state whole.
[[nodiscard]] std::expected<void, StateError> write_backend_state(const std::filesystem::path& file,
                                                                  const BackendState& state);

}  // namespace tarrow::dev
