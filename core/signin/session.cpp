#include "core/signin/session.hpp"

#include <fmt/format.h>

#include "build_settings.hpp"
#include "core/lists/servers_hooks.hpp"
#include "core/shell/app_handle.hpp"
#include "core/shell/launcher.hpp"
#include "core/shell/settings.hpp"
#include "core/shell/view_snapshot.hpp"
#include "core/update/install_pending.hpp"

namespace tarrow {

SignInSession::SignInSession(AppHandle& app, SignInEndpoints endpoints, std::string credential_target,
                             SignInServices services)
    : app_(app),
      endpoints_(std::move(endpoints)),
      credential_target_(std::move(credential_target)),
      services_(std::move(services)) {}

std::string sign_in_credential_target(std::string_view application_identifier) {
  return fmt::format("{}/refresh-token", application_identifier);
}

std::expected<std::shared_ptr<SignInSession>, std::string> build_sign_in_session(
    AppHandle& app, const Settings& settings, std::string_view application_identifier, SignInServices services) {
  const std::string base =
      settings.identity_url ? *settings.identity_url : fmt::format("https://{}", build::kSignInDomain);
  HttpClientConfig config = api_client_builder();
  config.https_only = !settings.identity_url;
  auto http = HttpClient::build(config);
  if (!http) return std::unexpected(fmt::format("couldn't build the sign-in client: {}", http.error().message));
  auto endpoints = sign_in_endpoints(base, std::move(*http));
  if (!endpoints) return std::unexpected(fmt::format("the sign-in address {} isn't one", base));
  return std::make_shared<SignInSession>(app, std::move(*endpoints), sign_in_credential_target(application_identifier),
                                         std::move(services));
}

bool SignInSession::is_signed_in() { return std::holds_alternative<SignedIn>(lock_state()->phase); }

LockedRef<SignInState> lock_sign_in_state(SignInSession& session) { return session.lock_state(); }

void publish_sign_in(SignInSession& session, LockedRef<SignInState> guard) {
  guard->revision += 1;
  const SignInViewSnapshot snapshot{guard->revision, build_sign_in_view(guard->phase)};
  const bool signed_in = std::holds_alternative<SignedIn>(guard->phase);
  const bool signed_out = std::holds_alternative<SignedOut>(guard->phase);
  guard.unlock();

  AppHandle& app = session.app();
  app.emit(kSignInEvent, sign_in_view_to_json(snapshot));
  if (Launcher* launcher = app.launcher()) {
    if (signed_in) {
      start_servers_refresh(*launcher);
    } else if (signed_out) {
      forget_server_lists_and_publish(*launcher);
    }
  }
  install_pending_update(app);
}

bool apply_sign_in_trigger(SignInSession& session, SignInTrigger trigger) {
  LockedRef<SignInState> guard = lock_sign_in_state(session);
  auto next = next_sign_in_phase(guard->phase, std::move(trigger));
  if (!next) return false;
  guard->phase = std::move(*next);
  publish_sign_in(session, std::move(guard));
  return true;
}

bool set_sign_in_phase(SignInSession& session, SignInPhase phase) {
  // g++ 12 takes the strings of a Waiting phase as maybe uninitialized when
  // it moves the phase variant into the trigger variant: its false positive
  // with nested std::variant moves (GCC bug 80635).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  return apply_sign_in_trigger(session, sign_in_trigger::ReplaceUnlessBrowserSignIn{std::move(phase)});
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
}

SignInViewSnapshot sign_in_view_snapshot(SignInSession& session) {
  LockedRef<SignInState> guard = lock_sign_in_state(session);
  return SignInViewSnapshot{guard->revision, build_sign_in_view(guard->phase)};
}

bool browser_sign_in_in_progress(SignInSession& session) {
  return browser_sign_in_in_progress(lock_sign_in_state(session)->phase);
}

}  // namespace tarrow
