#include "core/signin/browser_sign_in.hpp"

#include <filesystem>

#include "build_settings.hpp"
#include "core/shell/app_handle.hpp"
#include "core/shell/launcher.hpp"
#include "core/shell/opened_pages.hpp"
#include "core/signin/session.hpp"
#include "core/signin/tokens.hpp"

namespace tarrow {
namespace {

namespace trigger = sign_in_trigger;

bool open_page(SignInSession& session, std::string_view address) {
  const auto open_in_browser = [&] { return session.services().browser && session.services().browser->open(address); };
  const Launcher* launcher = session.app().launcher();
  if (launcher == nullptr) return open_in_browser();
  return open_or_record_page(launcher->settings, address, open_in_browser);
}

std::string_view state_of(const LinkAnswer& answer) {
  return std::visit([](const auto& carried) -> std::string_view { return carried.state; }, answer);
}

// Takes the pending sign-in whose state the link carries: shows "Signing you
// in" and gives its verifier. Nullopt when no sign-in in progress matches.
std::optional<std::string> take_matching_sign_in(SignInSession& session, std::string_view state) {
  LockedRef<SignInState> guard = lock_sign_in_state(session);
  const auto* waiting = std::get_if<Waiting>(&guard->phase);
  std::string verifier = waiting != nullptr ? waiting->pending.verifier : std::string();
  auto next = next_sign_in_phase(guard->phase, trigger::LinkReturned{std::string(state)});
  if (!next) return std::nullopt;
  guard->phase = std::move(*next);
  publish_sign_in(session, std::move(guard));
  return verifier;
}

void end_browser_sign_in(SignInSession& session, SignInPhase phase) {
  // g++ 12 takes the strings of a Waiting phase as maybe uninitialized when
  // it moves the phase variant into the trigger variant: its false positive
  // with nested std::variant moves (GCC bug 80635).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  apply_sign_in_trigger(session, trigger::BrowserSignInEnds{std::move(phase)});
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
}

void end_with_problem(SignInSession& session, std::string_view log, SignInProblem problem) {
  log_line(session.app(), log);
  end_browser_sign_in(session, SignedOut{problem});
}

FormPairs code_exchange_form(std::string code, std::string verifier) {
  return {{"grant_type", "authorization_code"},
          {"client_id", std::string(build::kOAuthClientId)},
          {"code", std::move(code)},
          {"redirect_uri", std::string(build::kLandingPage)},
          {"code_verifier", std::move(verifier)}};
}

asio::awaitable<void> exchange_code(std::shared_ptr<SignInSession> session, std::string code, std::string verifier) {
  AsyncMutex::Guard operation = co_await session->operation().lock();
  FormPairs form = code_exchange_form(std::move(code), std::move(verifier));
  auto tokens = co_await request_tokens(session->endpoints(), std::move(form));
  if (!tokens) {
    switch (tokens.error()) {
      case TokenRequestFailure::no_answer:
        end_with_problem(*session, "sign-in: couldn't reach the identity provider",
                         SignInProblem::provider_unreachable);
        break;
      case TokenRequestFailure::refused:
        end_with_problem(*session, "sign-in: the browser's code was refused", SignInProblem::code_refused);
        break;
      case TokenRequestFailure::unusable:
        end_with_problem(*session, "sign-in: the identity provider's answer was unexpected",
                         SignInProblem::unexpected_answer);
        break;
    }
    co_return;
  }
  if (!tokens->refresh_token) {
    end_with_problem(*session, "sign-in: the identity provider sent no refresh token",
                     SignInProblem::unexpected_answer);
    co_return;
  }
  auto accepted = co_await accept_tokens(session, std::move(*tokens));
  if (!accepted) {
    end_browser_sign_in(*session, accepted.error());
    co_return;
  }
  log_line(session->app(), "sign-in: signed in through the browser");
  end_browser_sign_in(*session, SignedIn{std::move(accepted->email)});
}

}  // namespace

void sign_in(SignInSession& session) {
  auto pkce = new_pkce_material(session.services().random);
  if (!pkce) {
    log_line(session.app(), "sign-in: no random numbers for a sign-in");
    apply_sign_in_trigger(session, trigger::NoRandomNumbers{});
    return;
  }
  std::string page = build_authorize_url(session.endpoints().authorize, *pkce);
  PendingSignIn pending{std::move(pkce->state), std::move(pkce->verifier), page, SignInProblem::none};
  if (!apply_sign_in_trigger(session, trigger::BrowserSignInStarts{std::move(pending)})) return;
  log_line(session.app(), "sign-in: started a sign-in in the browser");
  open_sign_in_page(session, page);
}

void open_sign_in_page_again(SignInSession& session) {
  LockedRef<SignInState> guard = lock_sign_in_state(session);
  const auto* waiting = std::get_if<Waiting>(&guard->phase);
  if (waiting == nullptr) return;
  const std::string page = waiting->pending.page;
  if (auto next = next_sign_in_phase(guard->phase, trigger::PageOpenedAgain{})) {
    guard->phase = std::move(*next);
    publish_sign_in(session, std::move(guard));
  } else {
    guard.unlock();
  }
  open_sign_in_page(session, page);
}

void cancel_sign_in(SignInSession& session) {
  if (apply_sign_in_trigger(session, trigger::SignInCancelled{})) log_line(session.app(), "sign-in: cancelled");
}

void retry_sign_in(std::shared_ptr<SignInSession> session) { start_sign_in_recheck(std::move(session)); }

void open_sign_in_page(SignInSession& session, std::string_view address) {
  if (open_page(session, address)) return;
  log_line(session.app(), "sign-in: the browser didn't open");
  apply_sign_in_trigger(session, trigger::BrowserDidntOpen{});
}

asio::awaitable<void> complete_browser_sign_in(std::shared_ptr<SignInSession> session, std::string link) {
  auto answer = read_sign_in_link(link);
  if (!answer) {
    log_line(session->app(), "sign-in: ignored a link that isn't a sign-in");
    co_return;
  }
  auto verifier = take_matching_sign_in(*session, state_of(*answer));
  if (!verifier) {
    log_line(session->app(), "sign-in: ignored a link that matches no sign-in in progress");
    co_return;
  }
  if (auto* code = std::get_if<LinkCode>(&*answer)) {
    co_await exchange_code(session, std::move(code->code), std::move(*verifier));
    co_return;
  }
  end_with_problem(*session, "sign-in: the sign-in page didn't finish", SignInProblem::page_didnt_finish);
}

void start_browser_sign_in_completion(std::shared_ptr<SignInSession> session, std::string link) {
  AppHandle& app = session->app();
  app.runtime().spawn(complete_browser_sign_in(std::move(session), std::move(link)));
}

}  // namespace tarrow
