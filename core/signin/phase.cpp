#include "core/signin/phase.hpp"

namespace tarrow {
namespace {

namespace t = sign_in_trigger;
using Next = std::optional<SignInPhase>;

bool checking_or_unreachable(const SignInPhase& phase) {
  return std::holds_alternative<Checking>(phase) || std::holds_alternative<Unreachable>(phase);
}

// Each trigger's rows of the table, given the phase it meets.
struct Transition {
  const SignInPhase& from;

  Next operator()(t::RecheckStarts) const {
    if (checking_or_unreachable(from)) return Checking{};
    return std::nullopt;
  }
  Next operator()(t::ReplaceUnlessBrowserSignIn& change) const {
    if (browser_sign_in_in_progress(from)) return std::nullopt;
    return std::move(change.phase);
  }
  Next operator()(t::ProviderGaveNoUsableAnswer& outcome) const {
    if (checking_or_unreachable(from)) return Unreachable{outcome.problem};
    return std::nullopt;
  }
  Next operator()(t::TokensRefreshed& refreshed) const {
    if (checking_or_unreachable(from)) return SignedIn{std::move(refreshed.email)};
    if (const auto* signed_in = std::get_if<SignedIn>(&from)) {
      if (refreshed.email && signed_in->email != refreshed.email) return SignedIn{std::move(refreshed.email)};
    }
    return std::nullopt;
  }
  Next operator()(t::BrowserSignInStarts& started) const {
    if (!std::holds_alternative<SignedOut>(from)) return std::nullopt;
    started.pending.problem = SignInProblem::none;
    return Waiting{std::move(started.pending)};
  }
  Next operator()(t::NoRandomNumbers) const {
    if (std::holds_alternative<SignedOut>(from)) return SignedOut{SignInProblem::unexpected_answer};
    return std::nullopt;
  }
  Next operator()(t::BrowserDidntOpen) const {
    const auto* waiting = std::get_if<Waiting>(&from);
    if (waiting == nullptr) return std::nullopt;
    Waiting next = *waiting;
    next.pending.problem = SignInProblem::browser_didnt_open;
    return next;
  }
  Next operator()(t::PageOpenedAgain) const {
    const auto* waiting = std::get_if<Waiting>(&from);
    if (waiting == nullptr || waiting->pending.problem == SignInProblem::none) return std::nullopt;
    Waiting next = *waiting;
    next.pending.problem = SignInProblem::none;
    return next;
  }
  Next operator()(t::SignInCancelled) const {
    if (std::holds_alternative<Waiting>(from)) return SignedOut{};
    return std::nullopt;
  }
  Next operator()(t::LinkReturned& link) const {
    const auto* waiting = std::get_if<Waiting>(&from);
    if (waiting == nullptr || waiting->pending.state != link.state) return std::nullopt;
    return SigningIn{};
  }
  Next operator()(t::BrowserSignInEnds& ended) const { return std::move(ended.phase); }
  Next operator()(t::SignOut) const { return SignedOut{}; }
};

}  // namespace

bool browser_sign_in_in_progress(const SignInPhase& phase) {
  return std::holds_alternative<Waiting>(phase) || std::holds_alternative<SigningIn>(phase);
}

std::optional<SignInPhase> next_sign_in_phase(const SignInPhase& from, SignInTrigger trigger) {
  return std::visit(Transition{from}, trigger);
}

}  // namespace tarrow
