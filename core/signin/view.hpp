#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/signin/phase.hpp"

namespace tarrow {

// Everything the page shows of the sign-in, drawn from the phase alone.
struct BusyScreen {
  std::string text;
};
struct SignedOutScreen {
  std::string title;
  std::string sign_in;
  std::string note;
  std::optional<std::string> problem;
};
struct WaitingScreen {
  std::string title;
  std::string note;
  std::string open_again;
  std::string cancel;
  std::optional<std::string> problem;
};
struct SignInAccount {
  std::string email;
  std::string initial;
  std::string menu;
  std::string sign_out;
};
struct SignedInScreen {
  SignInAccount account;
};
struct UnreachableScreen {
  std::string title;
  std::string problem;
  std::string note;
  std::string retry;
  std::string sign_out;
};

using SignInView = std::variant<BusyScreen, SignedOutScreen, WaitingScreen, SignedInScreen, UnreachableScreen>;

struct SignInViewSnapshot {
  std::uint64_t revision = 0;
  SignInView view;
};

// The sentence of a problem code, or nullopt for one without (255); a
// detail this platform has a sentence of its own for gives that one.
[[nodiscard]] std::optional<std::string_view> sign_in_problem_sentence(
    SignInProblem problem, SignInProblemDetail detail = SignInProblemDetail::none);

[[nodiscard]] SignInView build_sign_in_view(const SignInPhase& phase);

// The view's "screen" tag: "busy", "signedOut", "waiting", "signedIn" or "unreachable".
[[nodiscard]] std::string_view sign_in_screen(const SignInView& view);

// {"revision":N,"view":{"screen":...}} in the page's compact form.
[[nodiscard]] std::string sign_in_view_to_json(const SignInViewSnapshot& snapshot);

}  // namespace tarrow
