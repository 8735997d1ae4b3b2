#include "core/signin/phase.hpp"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

namespace t = sign_in_trigger;

const PendingSignIn kPending{"state-1", "verifier-1", "http://127.0.0.1:1/oauth2/authorize?x", SignInProblem::none};
const PendingSignIn kPendingWithProblem{"state-1", "verifier-1", "http://127.0.0.1:1/oauth2/authorize?x",
                                        SignInProblem::browser_didnt_open};

PendingSignIn fresh_pending() {
  return PendingSignIn{"state-2", "verifier-2", "page-2", SignInProblem::browser_didnt_open};
}

struct Case {
  const char* name;
  SignInPhase from;
  SignInTrigger trigger;
  std::optional<SignInPhase> expected;  // nullopt: unchanged, nothing published
};

TEST(SignInTransitions, follow_the_table) {
  const Case cases[] = {
      // Re-checks.
      {"re-check from checking", Checking{}, t::RecheckStarts{}, Checking{}},
      {"re-check from unreachable", Unreachable{SignInProblem::unexpected_answer}, t::RecheckStarts{}, Checking{}},
      {"re-check while signed in", SignedIn{"a@x"}, t::RecheckStarts{}, std::nullopt},
      {"re-check while signed out", SignedOut{}, t::RecheckStarts{}, std::nullopt},
      {"re-check while waiting", Waiting{kPending}, t::RecheckStarts{}, std::nullopt},

      // Sign-outs decided by the access-token operation.
      {"no stored login at start", Checking{}, t::ReplaceUnlessBrowserSignIn{SignedOut{}}, SignedOut{}},
      {"store unreadable while signed in", SignedIn{"a@x"},
       t::ReplaceUnlessBrowserSignIn{SignedOut{SignInProblem::credential_store_failed}},
       SignedOut{SignInProblem::credential_store_failed}},
      {"login refused while unreachable", Unreachable{},
       t::ReplaceUnlessBrowserSignIn{SignedOut{SignInProblem::login_refused}}, SignedOut{SignInProblem::login_refused}},
      {"same sign-out again still publishes", SignedOut{}, t::ReplaceUnlessBrowserSignIn{SignedOut{}}, SignedOut{}},
      {"background refresh finds no login while waiting", Waiting{kPending}, t::ReplaceUnlessBrowserSignIn{SignedOut{}},
       std::nullopt},
      {"background refresh refused while signing in", SigningIn{},
       t::ReplaceUnlessBrowserSignIn{SignedOut{SignInProblem::login_refused}}, std::nullopt},

      // The sign-in domain gave no usable answer.
      {"no answer at start", Checking{}, t::ProviderGaveNoUsableAnswer{SignInProblem::provider_unreachable},
       Unreachable{SignInProblem::provider_unreachable}},
      {"unusable answer on retry", Unreachable{SignInProblem::provider_unreachable},
       t::ProviderGaveNoUsableAnswer{SignInProblem::unexpected_answer}, Unreachable{SignInProblem::unexpected_answer}},
      {"no answer while signed in keeps the user signed in", SignedIn{"a@x"},
       t::ProviderGaveNoUsableAnswer{SignInProblem::provider_unreachable}, std::nullopt},
      {"no answer while waiting", Waiting{kPending}, t::ProviderGaveNoUsableAnswer{SignInProblem::provider_unreachable},
       std::nullopt},
      {"no answer while signed out", SignedOut{}, t::ProviderGaveNoUsableAnswer{SignInProblem::unexpected_answer},
       std::nullopt},

      // Refreshed.
      {"refreshed at start", Checking{}, t::TokensRefreshed{"a@x"}, SignedIn{"a@x"}},
      {"refreshed after unreachable without email", Unreachable{}, t::TokensRefreshed{std::nullopt},
       SignedIn{std::nullopt}},
      {"refreshed with another email", SignedIn{"a@x"}, t::TokensRefreshed{"b@x"}, SignedIn{"b@x"}},
      {"refreshed with an email where none was held", SignedIn{std::nullopt}, t::TokensRefreshed{"b@x"},
       SignedIn{"b@x"}},
      {"refreshed with the same email", SignedIn{"a@x"}, t::TokensRefreshed{"a@x"}, std::nullopt},
      {"refreshed without an email keeps the held one", SignedIn{"a@x"}, t::TokensRefreshed{std::nullopt},
       std::nullopt},
      {"refreshed while signed out", SignedOut{SignInProblem::login_refused}, t::TokensRefreshed{"a@x"}, std::nullopt},
      {"refreshed while waiting", Waiting{kPending}, t::TokensRefreshed{"a@x"}, std::nullopt},
      {"refreshed while signing in", SigningIn{}, t::TokensRefreshed{"a@x"}, std::nullopt},

      // sign_in.
      {"sign_in from signed out", SignedOut{}, t::BrowserSignInStarts{fresh_pending()},
       Waiting{PendingSignIn{"state-2", "verifier-2", "page-2", SignInProblem::none}}},
      {"sign_in from signed out with a problem", SignedOut{SignInProblem::code_refused},
       t::BrowserSignInStarts{fresh_pending()},
       Waiting{PendingSignIn{"state-2", "verifier-2", "page-2", SignInProblem::none}}},
      {"sign_in while checking", Checking{}, t::BrowserSignInStarts{fresh_pending()}, std::nullopt},
      {"sign_in while waiting", Waiting{kPending}, t::BrowserSignInStarts{fresh_pending()}, std::nullopt},
      {"sign_in while signing in", SigningIn{}, t::BrowserSignInStarts{fresh_pending()}, std::nullopt},
      {"sign_in while signed in", SignedIn{"a@x"}, t::BrowserSignInStarts{fresh_pending()}, std::nullopt},
      {"sign_in while unreachable", Unreachable{}, t::BrowserSignInStarts{fresh_pending()}, std::nullopt},
      {"no random numbers while signed out", SignedOut{SignInProblem::login_refused}, t::NoRandomNumbers{},
       SignedOut{SignInProblem::unexpected_answer}},
      {"no random numbers while signed in", SignedIn{"a@x"}, t::NoRandomNumbers{}, std::nullopt},

      // The page and its buttons.
      {"browser didn't open", Waiting{kPending}, t::BrowserDidntOpen{}, Waiting{kPendingWithProblem}},
      {"browser didn't open after a cancel", SignedOut{}, t::BrowserDidntOpen{}, std::nullopt},
      {"open again clears the problem", Waiting{kPendingWithProblem}, t::PageOpenedAgain{}, Waiting{kPending}},
      {"open again without a problem", Waiting{kPending}, t::PageOpenedAgain{}, std::nullopt},
      {"open again while signed out", SignedOut{}, t::PageOpenedAgain{}, std::nullopt},
      {"cancel while waiting", Waiting{kPendingWithProblem}, t::SignInCancelled{}, SignedOut{}},
      {"cancel while signing in", SigningIn{}, t::SignInCancelled{}, std::nullopt},
      {"cancel while signed in", SignedIn{"a@x"}, t::SignInCancelled{}, std::nullopt},

      // The returning link.
      {"link with the pending state", Waiting{kPending}, t::LinkReturned{"state-1"}, SigningIn{}},
      {"link with another state", Waiting{kPending}, t::LinkReturned{"state-2"}, std::nullopt},
      {"link with a longer state", Waiting{kPending}, t::LinkReturned{"state-1x"}, std::nullopt},
      {"second copy of a link", SigningIn{}, t::LinkReturned{"state-1"}, std::nullopt},
      {"link after a cancel", SignedOut{}, t::LinkReturned{"state-1"}, std::nullopt},
      {"error link ends the sign-in", SigningIn{}, t::BrowserSignInEnds{SignedOut{SignInProblem::page_didnt_finish}},
       SignedOut{SignInProblem::page_didnt_finish}},
      {"code refused", SigningIn{}, t::BrowserSignInEnds{SignedOut{SignInProblem::code_refused}},
       SignedOut{SignInProblem::code_refused}},
      {"code exchanged", SigningIn{}, t::BrowserSignInEnds{SignedIn{"a@x"}}, SignedIn{"a@x"}},

      // Sign-out, from any phase.
      {"sign-out while signed in", SignedIn{"a@x"}, t::SignOut{}, SignedOut{}},
      {"sign-out while waiting", Waiting{kPending}, t::SignOut{}, SignedOut{}},
      {"sign-out while unreachable", Unreachable{}, t::SignOut{}, SignedOut{}},
      {"sign-out while signed out with a problem", SignedOut{SignInProblem::login_refused}, t::SignOut{}, SignedOut{}},
      {"sign-out while checking", Checking{}, t::SignOut{}, SignedOut{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto next = next_sign_in_phase(c.from, c.trigger);
    ASSERT_EQ(next.has_value(), c.expected.has_value());
    if (next) {
      EXPECT_EQ(*next, *c.expected) << "phase " << next->index() << " instead of " << c.expected->index();
    }
  }
}

TEST(SignInTransitions, a_browser_sign_in_is_in_progress_only_while_waiting_or_signing_in) {
  EXPECT_TRUE(browser_sign_in_in_progress(Waiting{kPending}));
  EXPECT_TRUE(browser_sign_in_in_progress(SigningIn{}));
  for (const SignInPhase& phase :
       {SignInPhase{Checking{}}, SignInPhase{SignedOut{}}, SignInPhase{SignedIn{}}, SignInPhase{Unreachable{}}}) {
    EXPECT_FALSE(browser_sign_in_in_progress(phase)) << phase.index();
  }
}

}  // namespace
}  // namespace tarrow
