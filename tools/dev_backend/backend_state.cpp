/*
 * Turns the development backend's state into JSON text and back, and raises list sequences so that
 * changed content goes out under a new number. Reading goes from the file to parse_backend_state,
 * which checks one field after another and stops at the first bad one; writing builds the whole
 * text before the file is replaced. settle_list_sequences alters the servers and the state in
 * memory only, so the state has to be written afterwards for the next run to see the new numbers,
 * and the lists signed afterwards to carry them.
 */
#include "backend_state.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/shell/codec.hpp"
#include "core/shell/files.hpp"

namespace tarrow::dev {
namespace {

// Written by backend_state_text and demanded by parse_backend_state, so raising it makes existing
// state files count as damaged.
constexpr int kStateVersion = 1;
constexpr std::uint64_t kStateMaxBytes = 16 * 1024 * 1024;
constexpr std::size_t kPrivateKeyBytes = 32;

std::unexpected<StateError> damaged(std::string detail) {
  return std::unexpected(StateError{StateFailure::damaged, std::move(detail)});
}

// A missing field arrives here as a JSON null and fails the object check, so the field is required
// even when there are no tokens: an empty object passes.
std::expected<std::map<std::string, std::string, std::less<>>, StateError> read_refresh_tokens(
    const nlohmann::json& tokens) {
  if (!tokens.is_object()) return damaged("\"refreshTokens\" is not an object");
  std::map<std::string, std::string, std::less<>> accounts;
  for (const auto& [token, email] : tokens.items()) {
    if (token.empty() || !email.is_string()) return damaged("a refresh token has no account");
    accounts.emplace(token, email.get<std::string>());
  }
  return accounts;
}

std::expected<std::map<std::string, std::uint64_t>, StateError> read_sequences(const nlohmann::json& sequences) {
  if (!sequences.is_object()) return damaged("\"listSequences\" is not an object");
  std::map<std::string, std::uint64_t> result;
  for (const auto& [server, sequence] : sequences.items()) {
    // The parser stores a whole number without a sign as unsigned, so 7 passes while -7 and 7.0
    // are refused.
    if (!sequence.is_number_unsigned()) return damaged(fmt::format("the list sequence of {} is not a count", server));
    result.emplace(server, sequence.get<std::uint64_t>());
  }
  return result;
}

std::expected<std::map<std::string, std::string>, StateError> read_digests(const nlohmann::json& digests) {
  // A state from before the digests were kept has none.
  if (digests.is_null()) return std::map<std::string, std::string>{};
  if (!digests.is_object()) return damaged("\"listDigests\" is not an object");
  std::map<std::string, std::string> result;
  for (const auto& [server, digest] : digests.items()) {
    if (!digest.is_string()) return damaged(fmt::format("the list digest of {} is not a text", server));
    result.emplace(server, digest.get<std::string>());
  }
  return result;
}

}  // namespace

std::string list_content_digest(const ListedServer& server) {
  nlohmann::ordered_json document = list_document(server);
  // With these two left in, lists that say the same at different sequences would get different
  // digests, and settle_list_sequences would take that for changed content.
  document.erase("sequence");
  document.erase("publishedAt");
  // The digest depends on the fields of list_document and their order; altering either makes the
  // kept digests mismatch, so unchanged servers look changed once.
  return encode_hex(sha256(document.dump()));
}

void settle_list_sequences(std::vector<ListedServer>& servers, BackendState& state) {
  for (ListedServer& server : servers) {
    std::string digest = list_content_digest(server);
    const auto kept = state.list_sequences.find(server.server);
    if (kept != state.list_sequences.end()) {
      const auto kept_digest = state.list_digests.find(server.server);
      const bool same = kept_digest != state.list_digests.end() && kept_digest->second == digest;
      // With 5 as the server's own sequence and 7 kept, unchanged content goes out as 7 and
      // changed content as 8; an own sequence of 9 wins in both cases.
      const std::uint64_t sequence = std::max(server.sequence, same ? kept->second : kept->second + 1);
      // The maximum is never below the server's own sequence, so the unsigned difference can't
      // wrap. The time moves by the same step: going from 5 to 8 adds 3.
      server.published_at += sequence - server.sequence;
      server.sequence = sequence;
    }
    // A server met for the first time skips the block above, goes out under its own sequence and
    // is recorded here too.
    state.list_sequences[server.server] = server.sequence;
    state.list_digests[server.server] = std::move(digest);
  }
}

std::string backend_state_text(const BackendState& state) {
  nlohmann::json tokens = nlohmann::json::object();
  for (const auto& [token, email] : state.identity.refresh_tokens) tokens[token] = email;
  nlohmann::json sequences = nlohmann::json::object();
  for (const auto& [server, sequence] : state.list_sequences) sequences[server] = sequence;
  nlohmann::json digests = nlohmann::json::object();
  for (const auto& [server, digest] : state.list_digests) digests[server] = digest;
  // The list key is raw bytes, which need not be the valid UTF-8 that a JSON string must be, hence
  // the base64.
  const nlohmann::json document = {
      {"version", kStateVersion},   {"signingKey", state.identity.signing_key},
      {"refreshTokens", tokens},    {"listKey", encode_standard_base64(state.list_private_key)},
      {"listSequences", sequences}, {"listDigests", digests}};
  return document.dump(2) + "\n";
}

std::expected<BackendState, StateError> parse_backend_state(std::string_view text) {
  // The false turns parse exceptions off: bad text yields a discarded value, tested next, instead
  // of a throw.
  const auto document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded()) return damaged("not JSON");
  if (!document.is_object()) return damaged("not a JSON object");
  // The result points into `document` and is good only while that lives; null means the key is
  // absent.
  const auto field = [&](std::string_view name) -> const nlohmann::json* {
    const auto it = document.find(name);
    return it == document.end() ? nullptr : &*it;
  };
  const auto* version = field("version");
  if (version == nullptr || !version->is_number_integer() || version->get<int>() != kStateVersion) {
    return damaged(fmt::format("not a version {} state", kStateVersion));
  }
  BackendState state;
  const auto* signing_key = field("signingKey");
  if (signing_key == nullptr || !signing_key->is_string() || signing_key->get<std::string>().empty()) {
    return damaged("\"signingKey\" is missing");
  }
  state.identity.signing_key = signing_key->get<std::string>();
  const auto* list_key = field("listKey");
  const auto key_bytes = list_key != nullptr && list_key->is_string()
                             ? decode_standard_base64(list_key->get<std::string>())
                             : std::nullopt;
  // Only the length is checked here; whether the bytes make a key is for
  // ListSigner::from_private_key to tell.
  if (!key_bytes || key_bytes->size() != kPrivateKeyBytes) return damaged("\"listKey\" is not a 32-byte key");
  state.list_private_key = *key_bytes;
  const auto* tokens = field("refreshTokens");
  auto accounts = read_refresh_tokens(tokens != nullptr ? *tokens : nlohmann::json());
  if (!accounts) return std::unexpected(accounts.error());
  state.identity.refresh_tokens = std::move(*accounts);
  const auto* sequences = field("listSequences");
  auto kept_sequences = read_sequences(sequences != nullptr ? *sequences : nlohmann::json());
  if (!kept_sequences) return std::unexpected(kept_sequences.error());
  state.list_sequences = std::move(*kept_sequences);
  const auto* digests = field("listDigests");
  // Unlike the two maps above, this one may be missing: the null gives an empty map.
  auto kept_digests = read_digests(digests != nullptr ? *digests : nlohmann::json());
  if (!kept_digests) return std::unexpected(kept_digests.error());
  state.list_digests = std::move(*kept_digests);
  return state;
}

std::expected<std::optional<BackendState>, StateError> read_backend_state(const std::filesystem::path& file) {
  auto text = read_regular_file(file, kStateMaxBytes);
  if (!text) {
    // Only a missing file means a fresh start. Other failures are errors, so that a state that
    // exists isn't mistaken for none.
    if (text.error().kind == FileErrorKind::not_found) return std::nullopt;
    return std::unexpected(StateError{StateFailure::unreadable, text.error().error_code().message()});
  }
  auto state = parse_backend_state(*text);
  if (!state) return std::unexpected(state.error());
  return std::move(*state);
}

std::expected<void, StateError> write_backend_state(const std::filesystem::path& file, const BackendState& state) {
  auto written = write_file_replacing(file, backend_state_text(state));
  if (!written) return std::unexpected(StateError{StateFailure::unwritable, written.error().error_code().message()});
  return {};
}

}  // namespace tarrow::dev
