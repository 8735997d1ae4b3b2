#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tarrow {

// Why the user is signed out, waiting or unreachable; the view turns each
// code into a sentence.
enum class SignInProblem : std::uint8_t {
  browser_didnt_open = 0,
  page_didnt_finish = 1,
  code_refused = 2,
  provider_unreachable = 3,
  login_refused = 4,
  credential_store_failed = 5,
  unexpected_answer = 6,
  none = 255,
};

// What this platform knows beyond a problem's code, for its sentence only:
// the code, which the page and the log know, stays as it is.
enum class SignInProblemDetail : std::uint8_t {
  none = 0,
  // Problem 5 from a locked keyring, or one whose prompt the user closed.
  keyring_locked = 1,
};

// A browser sign-in between opening the page and the returning link.
struct PendingSignIn {
  std::string state;
  std::string verifier;
  std::string page;
  SignInProblem problem = SignInProblem::none;
  bool operator==(const PendingSignIn&) const = default;
};

struct Checking {
  bool operator==(const Checking&) const = default;
};
struct SignedOut {
  SignInProblem problem = SignInProblem::none;
  SignInProblemDetail detail = SignInProblemDetail::none;
  bool operator==(const SignedOut&) const = default;
};
struct Waiting {
  PendingSignIn pending;
  bool operator==(const Waiting&) const = default;
};
struct SigningIn {
  bool operator==(const SigningIn&) const = default;
};
struct SignedIn {
  std::optional<std::string> email;
  bool operator==(const SignedIn&) const = default;
};
struct Unreachable {
  SignInProblem problem = SignInProblem::provider_unreachable;
  bool operator==(const Unreachable&) const = default;
};

// The variants in the order of their numbers 0 to 5.
using SignInPhase = std::variant<Checking, SignedOut, Waiting, SigningIn, SignedIn, Unreachable>;

// Waiting or SigningIn: the only phases that background work must not end.
[[nodiscard]] bool browser_sign_in_in_progress(const SignInPhase& phase);

// What can happen to the sign-in; each names a row group of the transition table.
namespace sign_in_trigger {

struct RecheckStarts {};
// A sign-out decided by the access-token operation: dropped while a browser
// sign-in is in progress.
struct ReplaceUnlessBrowserSignIn {
  SignInPhase phase;
};
// NoAnswer (problem 3) or Unusable (problem 6) from the access-token operation.
struct ProviderGaveNoUsableAnswer {
  SignInProblem problem;
};
struct TokensRefreshed {
  std::optional<std::string> email;
};
struct BrowserSignInStarts {
  PendingSignIn pending;
};
struct NoRandomNumbers {};
struct BrowserDidntOpen {};
struct PageOpenedAgain {};
struct SignInCancelled {};
struct LinkReturned {
  std::string state;
};
// The end of a matched link (an error link or the code exchange): set
// directly, whatever the phase.
struct BrowserSignInEnds {
  SignInPhase phase;
};
struct SignOut {};

}  // namespace sign_in_trigger

using SignInTrigger =
    std::variant<sign_in_trigger::RecheckStarts, sign_in_trigger::ReplaceUnlessBrowserSignIn,
                 sign_in_trigger::ProviderGaveNoUsableAnswer, sign_in_trigger::TokensRefreshed,
                 sign_in_trigger::BrowserSignInStarts, sign_in_trigger::NoRandomNumbers,
                 sign_in_trigger::BrowserDidntOpen, sign_in_trigger::PageOpenedAgain, sign_in_trigger::SignInCancelled,
                 sign_in_trigger::LinkReturned, sign_in_trigger::BrowserSignInEnds, sign_in_trigger::SignOut>;

// The transition table: the phase that `trigger` leads to from `from`, or
// nullopt when the phase stays as it is and nothing is published.
[[nodiscard]] std::optional<SignInPhase> next_sign_in_phase(const SignInPhase& from, SignInTrigger trigger);

}  // namespace tarrow
