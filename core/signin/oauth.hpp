#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/shell/codec.hpp"
#include "core/shell/http_client.hpp"

namespace tarrow {

// Fills the buffer with random bytes; false when none could be had.
// system_random_bytes (core/shell/codec.hpp) is the launcher's own.
using RandomSource = std::function<bool(std::span<unsigned char>)>;

// n random bytes as base64url without "=", or nullopt without random numbers.
[[nodiscard]] std::optional<std::string> random_base64url(const RandomSource& random, std::size_t n);

struct PkceMaterial {
  std::string state;     // 16 random bytes, 22 characters
  std::string verifier;  // 32 random bytes, 43 characters
};

[[nodiscard]] std::optional<PkceMaterial> new_pkce_material(const RandomSource& random);
// The S256 challenge: base64url of SHA-256 of the verifier.
[[nodiscard]] std::string pkce_code_challenge(std::string_view verifier);

using FormPairs = std::vector<std::pair<std::string, std::string>>;
// The pairs as application/x-www-form-urlencoded text, in their order.
[[nodiscard]] std::string form_urlencode(const FormPairs& pairs);

// The sign-in domain's three addresses and the client that reaches them.
struct SignInEndpoints {
  std::string authorize;
  std::string token;
  std::string revoke;
  std::shared_ptr<HttpClient> http;
};

// The three endpoints under `base`: each absolute path replaces the base's
// path and query. Nullopt when the base is not an address.
[[nodiscard]] std::optional<SignInEndpoints> sign_in_endpoints(std::string_view base, std::shared_ptr<HttpClient> http);

// The authorize address with its eight query pairs, always in the same order.
[[nodiscard]] std::string build_authorize_url(std::string_view authorize_endpoint, const PkceMaterial& pkce);

// The decoded value of the first query pair named exactly `name`.
[[nodiscard]] std::optional<std::string> query_parameter(std::string_view query, std::string_view name);

// What a returning "greywick-tarrow://signin" link carries.
struct LinkCode {
  std::string state;
  std::string code;
};
struct LinkError {
  std::string state;
};
using LinkAnswer = std::variant<LinkCode, LinkError>;

// The answer of a sign-in link, or nullopt for a link that isn't one or
// carries no answer.
[[nodiscard]] std::optional<LinkAnswer> read_sign_in_link(std::string_view link);

// The token endpoint's answer to a successful request.
struct Tokens {
  std::string access_token;
  std::optional<std::string> id_token;
  std::optional<std::string> refresh_token;
  std::uint64_t expires_in = 0;
};

[[nodiscard]] std::optional<Tokens> parse_tokens(std::string_view body);
// The "error" of an error answer.
[[nodiscard]] std::optional<std::string> parse_refusal(std::string_view body);
// The "email" claim of an identity token, for display only; nothing is verified.
[[nodiscard]] std::optional<std::string> email_from_id_token(std::string_view id_token);

enum class TokenRequestFailure : std::uint8_t {
  no_answer = 0,  // no answer, 429 or 5xx
  refused = 1,    // "invalid_grant"
  unusable = 2,   // every other answer that is not a success, or an unreadable success
};

// A 2xx answer of the sign-in domain; `body` is nullopt when it broke off.
struct TokenAnswer {
  long status = 0;
  std::optional<std::string> body;
};

// Posts the form; gives the 2xx answer, or the failure.
asio::awaitable<std::expected<TokenAnswer, TokenRequestFailure>> post_token_request(std::shared_ptr<HttpClient> http,
                                                                                    std::string address,
                                                                                    FormPairs pairs);
asio::awaitable<std::expected<Tokens, TokenRequestFailure>> request_tokens(SignInEndpoints endpoints, FormPairs pairs);

}  // namespace tarrow
