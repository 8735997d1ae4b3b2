#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/shell/locked_ref.hpp"
#include "core/shell/monotonic_clock.hpp"
#include "core/shell/runtime.hpp"
#include "core/signin/access_token.hpp"
#include "core/signin/credential_store.hpp"
#include "core/signin/oauth.hpp"
#include "core/signin/phase.hpp"
#include "core/signin/uri_opener.hpp"
#include "core/signin/view.hpp"

namespace tarrow {

class AppHandle;
struct Settings;

// What the session takes from the platform besides its HTTP client.
struct SignInServices {
  std::shared_ptr<CredentialStore> credentials;
  std::shared_ptr<UriOpener> browser;
  RandomSource random = system_random_bytes;
  MonotonicClock clock = steady_now;
};

struct SignInState {
  std::optional<std::string> access_token;
  // Meaningful only while `access_token` is present.
  std::chrono::steady_clock::time_point expires_at{};
  SignInPhase phase = Checking{};
  // Raised by exactly one in each publish, never otherwise.
  std::uint64_t revision = 0;
};

// The one record of whether and how the user is signed in, shared by the
// launcher state, the page commands and the tasks they start.
class SignInSession final : public AccessTokenSource, public std::enable_shared_from_this<SignInSession> {
 public:
  SignInSession(AppHandle& app, SignInEndpoints endpoints, std::string credential_target, SignInServices services);

  [[nodiscard]] AppHandle& app() const { return app_; }
  [[nodiscard]] const SignInEndpoints& endpoints() const { return endpoints_; }
  [[nodiscard]] const std::string& credential_target() const { return credential_target_; }
  [[nodiscard]] CredentialStore& credentials() const { return *services_.credentials; }
  [[nodiscard]] const SignInServices& services() const { return services_; }
  [[nodiscard]] AsyncMutex& operation() { return operation_; }
  [[nodiscard]] LockedRef<SignInState> lock_state() { return {state_mutex_, state_}; }
  // Whether the phase is SignedIn, without drawing the view.
  [[nodiscard]] bool is_signed_in();

  // The access token for launcher-API and store requests (refresh_access_token).
  asio::awaitable<AccessTokenResult> access_token() override;

 private:
  AppHandle& app_;
  SignInEndpoints endpoints_;
  std::string credential_target_;
  SignInServices services_;
  // Lock order: `operation_` is always taken before `state_mutex_`, never
  // while it is held. The state lock guards only short sections with no
  // input or output, and is never held together with the servers-data lock.
  std::mutex state_mutex_;
  SignInState state_;
  AsyncMutex operation_;
};

// The application identifier followed by "/refresh-token".
[[nodiscard]] std::string sign_in_credential_target(std::string_view application_identifier);

// Builds the run's session: the identity override or the built-in sign-in
// domain (then HTTPS only), the three endpoints and the credential target.
[[nodiscard]] std::expected<std::shared_ptr<SignInSession>, std::string> build_sign_in_session(
    AppHandle& app, const Settings& settings, std::string_view application_identifier, SignInServices services);

[[nodiscard]] LockedRef<SignInState> lock_sign_in_state(SignInSession& session);

// Raises the revision, draws the view, releases the lock, sends "signin" and
// keeps the server lists and a pending update in step.
void publish_sign_in(SignInSession& session, LockedRef<SignInState> guard);

// Makes the transition under the state lock and publishes when the phase
// changed; false when the trigger left the phase as it was.
bool apply_sign_in_trigger(SignInSession& session, SignInTrigger trigger);

// Replaces the phase and publishes, unless a browser sign-in is in progress.
bool set_sign_in_phase(SignInSession& session, SignInPhase phase);

// The current revision and view; the revision is not raised.
[[nodiscard]] SignInViewSnapshot sign_in_view_snapshot(SignInSession& session);

[[nodiscard]] bool browser_sign_in_in_progress(SignInSession& session);

}  // namespace tarrow
