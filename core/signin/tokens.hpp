#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/signin/access_token.hpp"
#include "core/signin/oauth.hpp"
#include "core/signin/phase.hpp"

namespace tarrow {

class SignInSession;

// An access token is reused only while more than this much of its life is left.
inline constexpr std::chrono::seconds kAccessTokenReuseMargin{60};

struct AcceptedTokens {
  std::string access_token;
  std::optional<std::string> email;
};

// The instant `expires_in` seconds after `now`, held at the clock's end
// when it lies beyond it.
[[nodiscard]] std::chrono::steady_clock::time_point access_token_expiry(std::chrono::steady_clock::time_point now,
                                                                        std::uint64_t expires_in);

// Keeps what a token answer brings: a new refresh token in the stored login,
// the access token in the session. When the stored login was not kept, fails
// with the phase the sign-in ends in, signed out with credential_store_failed;
// the access token is then forgotten.
asio::awaitable<std::expected<AcceptedTokens, SignedOut>> accept_tokens(std::shared_ptr<SignInSession> session,
                                                                        Tokens tokens);

// The access token, from the cache while it lasts, else refreshed with the
// stored login. Callers queue first come first served behind a refresh in flight.
asio::awaitable<AccessTokenResult> refresh_access_token(std::shared_ptr<SignInSession> session);

// In Checking or Unreachable: shows Checking and tests the stored login.
asio::awaitable<void> recheck_sign_in(std::shared_ptr<SignInSession> session);

// Forgets the stored login and the access token, shows the signed-out
// screen, then revokes the login at the sign-in domain.
asio::awaitable<void> sign_out_and_revoke(std::shared_ptr<SignInSession> session);

// Detached tasks for the page commands and the start-up re-check.
void start_sign_in_recheck(std::shared_ptr<SignInSession> session);
void start_sign_out(std::shared_ptr<SignInSession> session);

}  // namespace tarrow
