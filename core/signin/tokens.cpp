/*
 * Keeps the session's access token fresh and ends the session at sign-out. refresh_access_token
 * and sign_out_and_revoke both take the session's operation mutex and hold it across their awaits,
 * so a refresh and a sign-out never interleave. Under it a refresh tries the cached token, then
 * reads the stored login, sends it to the provider and passes the answer to accept_tokens, which
 * stores a new refresh token before it caches the access token. The cached token and its expiry
 * live in the sign-in state, behind a lock of their own that is held only for short reads and
 * writes, never across an await.
 */
#include "core/signin/tokens.hpp"

#include "build_settings.hpp"
#include "core/shell/app_handle.hpp"
#include "core/signin/session.hpp"

namespace tarrow {
namespace {

namespace trigger = sign_in_trigger;
using Clock = std::chrono::steady_clock;
using StoredLogin = std::expected<std::optional<std::string>, CredentialStoreError>;

// The stored-login calls block on the Secret Service's bus, so they run on
// the pool for blocking work.
struct ReadStoredLogin {
  // The work objects own what they use: the shared pointer keeps the store alive while the call
  // blocks on the pool, and the strings are copies, so nothing here refers back to the session.
  std::shared_ptr<CredentialStore> store;
  std::string target;
  StoredLogin operator()() const { return read_credential(*store, target); }
};
struct WriteStoredLogin {
  std::shared_ptr<CredentialStore> store;
  std::string target;
  std::string token;
  std::expected<void, CredentialStoreError> operator()() const { return write_credential(*store, target, token); }
};
struct DeleteStoredLogin {
  std::shared_ptr<CredentialStore> store;
  std::string target;
  // The reason for a failed delete is dropped; callers learn only whether it succeeded.
  bool operator()() const { return delete_credential(*store, target).has_value(); }
};

// Not coroutines, so that no work object is a braced temporary of a co_await
// expression: g++ 12 moves such a temporary's members into the coroutine
// frame and destroys them twice (GCC PR 99576). With a compiler that has the
// fix, callers can co_await run_blocking(ReadStoredLogin{...}) directly.
asio::awaitable<StoredLogin> read_stored_login(SignInSession& session) {
  // Because this is a plain function, the store and the target are taken from the session now,
  // before the awaitable is returned, not when it is first awaited.
  return session.app().runtime().run_blocking(
      ReadStoredLogin{session.services().credentials, session.credential_target()});
}

asio::awaitable<std::expected<void, CredentialStoreError>> write_stored_login(SignInSession& session,
                                                                              std::string token) {
  return session.app().runtime().run_blocking(
      WriteStoredLogin{session.services().credentials, session.credential_target(), std::move(token)});
}

asio::awaitable<bool> delete_stored_login(SignInSession& session) {
  return session.app().runtime().run_blocking(
      DeleteStoredLogin{session.services().credentials, session.credential_target()});
}

// Problem 5, with what the sentence may say of a locked keyring.
SignedOut credential_store_failed(CredentialStoreError error) {
  return SignedOut{SignInProblem::credential_store_failed, error == CredentialStoreError::locked
                                                               ? SignInProblemDetail::keyring_locked
                                                               : SignInProblemDetail::none};
}

// The expiry may stay behind, since reusable_access_token looks at it only when a token is
// present.
void forget_access_token(SignInSession& session) { lock_sign_in_state(session)->access_token.reset(); }

// The cached token while more than the margin of its life is left.
std::optional<std::string> reusable_access_token(SignInSession& session) {
  const auto now = session.services().clock();
  LockedRef<SignInState> guard = lock_sign_in_state(session);
  // The comparison is strict: with the 60 second margin, a token with 61 seconds left is reused
  // and one with exactly 60 is not. The token is copied out while the lock is still held.
  if (guard->access_token && guard->expires_at > now + kAccessTokenReuseMargin) return guard->access_token;
  return std::nullopt;
}

// Token and expiry change under one hold of the lock, so a reader can't pair a new token with the
// old expiry. The lifetime counts from the moment the answer is handled here, on the session's own
// clock.
void keep_access_token(SignInSession& session, const Tokens& tokens) {
  const auto now = session.services().clock();
  LockedRef<SignInState> guard = lock_sign_in_state(session);
  guard->access_token = tokens.access_token;
  guard->expires_at = access_token_expiry(now, tokens.expires_in);
}

FormPairs refresh_form(const std::string& refresh_token) {
  return {{"grant_type", "refresh_token"},
          {"client_id", std::string(build::kOAuthClientId)},
          {"refresh_token", refresh_token}};
}

// The refresh's failures that leave the stored login alone.
AccessTokenError provider_gave_no_usable_answer(SignInSession& session, TokenRequestFailure failure) {
  // Every failure other than no_answer counts as an unexpected answer; the caller has already
  // dealt with a refused login, which must not end up here.
  const bool no_answer = failure == TokenRequestFailure::no_answer;
  log_line(session.app(), no_answer ? "sign-in: couldn't reach the identity provider"
                                    : "sign-in: the identity provider's answer was unexpected");
  apply_sign_in_trigger(session, trigger::ProviderGaveNoUsableAnswer{no_answer ? SignInProblem::provider_unreachable
                                                                               : SignInProblem::unexpected_answer});
  return AccessTokenError{true};
}

// Runs with the operation mutex held by refresh_access_token. Every outcome sets the phase or
// applies a trigger before returning, so callers need not update the screen themselves. The error
// holds false where the session ends signed out and true where the stored login may still be good.
asio::awaitable<AccessTokenResult> refresh_with_stored_login(std::shared_ptr<SignInSession> session) {
  const StoredLogin stored = co_await read_stored_login(*session);
  if (!stored) {
    log_line(session->app(), "sign-in: the credential store couldn't be read");
    set_sign_in_phase(*session, credential_store_failed(stored.error()));
    co_return std::unexpected(AccessTokenError{false});
  }
  // Two layers are told apart: the outer expected failed if the store couldn't be read, while an
  // empty inner optional means it was read and holds no login. The latter is no problem to report,
  // hence SignInProblem::none.
  if (!*stored) {
    log_line(session->app(), "sign-in: no stored login");
    set_sign_in_phase(*session, SignedOut{SignInProblem::none});
    co_return std::unexpected(AccessTokenError{false});
  }
  FormPairs form = refresh_form(**stored);
  auto tokens = co_await request_tokens(session->endpoints(), std::move(form));
  // Only an outright refusal deletes the stored login. A lost connection or an odd answer says
  // nothing about the login, so those cases keep it for a later try.
  if (!tokens && tokens.error() == TokenRequestFailure::refused) {
    log_line(session->app(), "sign-in: the stored login was refused, so it is forgotten");
    co_await delete_stored_login(*session);
    forget_access_token(*session);
    set_sign_in_phase(*session, SignedOut{SignInProblem::login_refused});
    co_return std::unexpected(AccessTokenError{false});
  }
  if (!tokens) co_return std::unexpected(provider_gave_no_usable_answer(*session, tokens.error()));
  auto accepted = co_await accept_tokens(session, std::move(*tokens));
  if (!accepted) {
    set_sign_in_phase(*session, accepted.error());
    co_return std::unexpected(AccessTokenError{false});
  }
  log_line(session->app(), "sign-in: refreshed the access token");
  apply_sign_in_trigger(*session, trigger::TokensRefreshed{accepted->email});
  co_return std::move(accepted->access_token);
}

void log_revocation(SignInSession& session, bool revoked) {
  log_line(session.app(), revoked ? "sign-in: revoked the login" : "sign-in: couldn't revoke the login");
}

FormPairs revocation_form(std::string refresh_token) {
  return {{"token", std::move(refresh_token)}, {"client_id", std::string(build::kOAuthClientId)}};
}

asio::awaitable<void> revoke(std::shared_ptr<SignInSession> session, std::string refresh_token) {
  // The reference stays valid across the await because the coroutine holds its own shared pointer
  // to the session.
  const SignInEndpoints& endpoints = session->endpoints();
  FormPairs form = revocation_form(std::move(refresh_token));
  const auto answer = co_await post_token_request(endpoints.http, endpoints.revoke, std::move(form));
  log_revocation(*session, answer.has_value());
}

}  // namespace

Clock::time_point access_token_expiry(Clock::time_point now, std::uint64_t expires_in) {
  // Whole seconds left before the clock's end, rounded down. With 100 left, an expires_in of 99
  // gives now + 99 s, while 100 or more gives the clock's end. Comparing before the cast also
  // keeps huge values from turning negative as int64.
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
  if (room <= 0 || expires_in >= static_cast<std::uint64_t>(room)) return Clock::time_point::max();
  return now + std::chrono::seconds(static_cast<std::int64_t>(expires_in));
}

asio::awaitable<std::expected<AcceptedTokens, SignedOut>> accept_tokens(std::shared_ptr<SignInSession> session,
                                                                        Tokens tokens) {
  // An answer without a refresh token leaves the stored login as it is.
  if (tokens.refresh_token) {
    const auto kept = co_await write_stored_login(*session, *tokens.refresh_token);
    if (!kept) {
      log_line(session->app(), "sign-in: the credential store didn't keep the login");
      // Whatever entry is still under the target is removed too, so that the store agrees with the
      // signed-out phase returned here. The outcome of this delete isn't checked.
      co_await delete_stored_login(*session);
      forget_access_token(*session);
      co_return std::unexpected(credential_store_failed(kept.error()));
    }
  }
  std::optional<std::string> email;
  if (tokens.id_token) email = email_from_id_token(*tokens.id_token);
  // Must come before the return below, which moves the access token out of `tokens`.
  keep_access_token(*session, tokens);
  co_return AcceptedTokens{std::move(tokens.access_token), std::move(email)};
}

asio::awaitable<AccessTokenResult> refresh_access_token(std::shared_ptr<SignInSession> session) {
  AsyncMutex::Guard operation = co_await session->operation().lock();
  // Checked only once the mutex is held: a caller that queued behind a successful refresh finds
  // the new token here and sends no request of its own. Failures aren't cached, so after one the
  // next caller tries again.
  if (auto cached = reusable_access_token(*session)) co_return std::move(*cached);
  co_return co_await refresh_with_stored_login(session);
}

asio::awaitable<AccessTokenResult> SignInSession::access_token() { return refresh_access_token(shared_from_this()); }

asio::awaitable<void> recheck_sign_in(std::shared_ptr<SignInSession> session) {
  if (!apply_sign_in_trigger(*session, trigger::RecheckStarts{})) co_return;
  co_await refresh_access_token(session);
}

asio::awaitable<void> sign_out_and_revoke(std::shared_ptr<SignInSession> session) {
  AsyncMutex::Guard operation = co_await session->operation().lock();
  // Read before the delete, since the revocation at the end needs the refresh token.
  StoredLogin stored = co_await read_stored_login(*session);
  const bool deleted = co_await delete_stored_login(*session);
  forget_access_token(*session);
  apply_sign_in_trigger(*session, trigger::SignOut{});
  log_line(session->app(), deleted ? "sign-in: signed out and forgot the stored login"
                                   : "sign-in: signed out, but the credential store kept the login");
  // Comes last, so a slow or failing request delays neither the forgetting nor the signed-out
  // screen. When the read failed or found nothing, there is no token to revoke.
  if (stored && *stored) co_await revoke(session, std::move(**stored));
}

void start_sign_in_recheck(std::shared_ptr<SignInSession> session) {
  // Fetched first, because the session pointer is moved into the coroutine on the next line.
  AppHandle& app = session->app();
  app.runtime().spawn(recheck_sign_in(std::move(session)));
}

void start_sign_out(std::shared_ptr<SignInSession> session) {
  AppHandle& app = session->app();
  app.runtime().spawn(sign_out_and_revoke(std::move(session)));
}

}  // namespace tarrow
