/*
 * Checks the text sent to the page for each listed sign-in phase and the sentence chosen for each
 * problem code. A phase goes through build_sign_in_view, the view is paired with a revision
 * number, and sign_in_view_to_json turns that pair into one string for the test to compare or
 * search. The sentence tests skip the view and call sign_in_problem_sentence directly, with some
 * codes cast from integers so that a value without a sentence is covered too. The tests share no
 * state, so they can run in any order.
 */
#include "core/signin/view.hpp"

#include <gtest/gtest.h>

namespace tarrow {
namespace {

struct Case {
  const char* name;
  SignInPhase phase;
  const char* json;
};

// Whole views at one revision, byte for byte as the page receives them.
TEST(SignInView, every_phase_draws_its_screen_with_its_texts) {
  // The comparison is on text, not on parsed JSON, so a changed key order or one added space in
  // the writer fails a row. Adjacent literals join without any character between them. The emails
  // spell UTF-8 bytes as hex escapes, and such an escape takes in every hex digit after it:
  // "\xC3\xA9lodie" works because l isn't one, while a name going on with a to f would need a
  // split literal.
  const Case cases[] = {
      {"checking", Checking{}, R"({"revision":7,"view":{"screen":"busy","text":"Checking your sign-in"}})"},
      {"signing in", SigningIn{}, R"({"revision":7,"view":{"screen":"busy","text":"Signing you in"}})"},
      {"signed out without a problem", SignedOut{SignInProblem::none},
       R"({"revision":7,"view":{"screen":"signedOut","title":"Sign in with your Greywick login","signIn":"Sign in",)"
       R"("note":"Opens your web browser. Passkeys and saved passwords work there.","problem":null}})"},
      {"signed out, login refused", SignedOut{SignInProblem::login_refused},
       R"({"revision":7,"view":{"screen":"signedOut","title":"Sign in with your Greywick login","signIn":"Sign in",)"
       R"("note":"Opens your web browser. Passkeys and saved passwords work there.",)"
       R"("problem":"Your sign-in has run out. Sign in again."}})"},
      {"waiting right after sign_in", Waiting{PendingSignIn{"s", "v", "p", SignInProblem::none}},
       R"({"revision":7,"view":{"screen":"waiting","title":"Finish signing in in your browser",)"
       R"("note":"We'll bring you back here when you're done.","openAgain":"Open the page again","cancel":"Cancel",)"
       R"("problem":null}})"},
      {"waiting, browser didn't open", Waiting{PendingSignIn{"s", "v", "p", SignInProblem::browser_didnt_open}},
       R"({"revision":7,"view":{"screen":"waiting","title":"Finish signing in in your browser",)"
       R"("note":"We'll bring you back here when you're done.","openAgain":"Open the page again","cancel":"Cancel",)"
       R"("problem":"Your web browser didn't open. Open the page again, or check which browser your desktop uses for links."}})"},
      {"signed out, keyring locked or its prompt closed",
       SignedOut{SignInProblem::credential_store_failed, SignInProblemDetail::keyring_locked},
       R"({"revision":7,"view":{"screen":"signedOut","title":"Sign in with your Greywick login","signIn":"Sign in",)"
       R"("note":"Opens your web browser. Passkeys and saved passwords work there.",)"
       R"("problem":"Your keyring (the Secret Service) is locked, or its password prompt was closed. )"
       R"(Create or unlock your keyring, then try again."}})"},
      {"signed out, keyring didn't answer", SignedOut{SignInProblem::credential_store_failed},
       R"({"revision":7,"view":{"screen":"signedOut","title":"Sign in with your Greywick login","signIn":"Sign in",)"
       R"("note":"Opens your web browser. Passkeys and saved passwords work there.",)"
       R"("problem":"Your keyring (the Secret Service) didn't answer. Try again, or restart your desktop session )"
       R"(if it keeps happening."}})"},
      {"signed in, accented initial", SignedIn{"\xC3\xA9lodie@example.org"},
       R"({"revision":7,"view":{"screen":"signedIn","account":{"email":"élodie@example.org","initial":"É",)"
       R"("menu":"Account","signOut":"Sign out"}}})"},
      {"signed in, sharp s gives two letters", SignedIn{"\xC3\x9F@example.org"},
       R"({"revision":7,"view":{"screen":"signedIn","account":{"email":"ß@example.org","initial":"SS",)"
       R"("menu":"Account","signOut":"Sign out"}}})"},
      {"signed in without an email", SignedIn{std::nullopt},
       R"({"revision":7,"view":{"screen":"signedIn","account":{"email":"Signed in","initial":"?",)"
       R"("menu":"Account","signOut":"Sign out"}}})"},
      {"signed in with an empty email", SignedIn{""},
       R"({"revision":7,"view":{"screen":"signedIn","account":{"email":"Signed in","initial":"?",)"
       R"("menu":"Account","signOut":"Sign out"}}})"},
      {"unreachable", Unreachable{SignInProblem::provider_unreachable},
       R"({"revision":7,"view":{"screen":"unreachable","title":"Couldn't check your sign-in",)"
       R"("problem":"Couldn't reach the Greywick login. Check your connection and try again.",)"
       R"("note":"You stay signed in meanwhile.","retry":"Try again","signOut":"Sign out"}})"},
      {"unreachable, unexpected answer", Unreachable{SignInProblem::unexpected_answer},
       R"({"revision":7,"view":{"screen":"unreachable","title":"Couldn't check your sign-in",)"
       R"("problem":"The Greywick login answered in a way the launcher didn't expect. Try again later.",)"
       R"("note":"You stay signed in meanwhile.","retry":"Try again","signOut":"Sign out"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 7 comes back as "revision":7. The initial is the upper case of the email's first letter,
    // which can grow: é gives É, but ß gives SS. A missing email and an empty one both show
    // "Signed in" with the initial "?".
    EXPECT_EQ(sign_in_view_to_json({7, build_sign_in_view(c.phase)}), c.json);
  }
}

TEST(SignInView, each_problem_code_has_its_sentence) {
  // The expected value is optional because a code may have no sentence. Both none and the cast
  // value 7 must give nullopt, which doesn't compare equal to an empty string.
  const std::pair<SignInProblem, std::optional<std::string_view>> cases[] = {
      {SignInProblem::browser_didnt_open,
       "Your web browser didn't open. Open the page again, or check which browser your desktop uses for links."},
      {SignInProblem::page_didnt_finish, "The sign-in didn't finish. Try again."},
      {SignInProblem::code_refused, "That sign-in ran out before it reached the launcher. Try again."},
      {SignInProblem::provider_unreachable, "Couldn't reach the Greywick login. Check your connection and try again."},
      {SignInProblem::login_refused, "Your sign-in has run out. Sign in again."},
      {SignInProblem::credential_store_failed,
       "Your keyring (the Secret Service) didn't answer. Try again, or restart your desktop session if it keeps "
       "happening."},
      {SignInProblem::unexpected_answer,
       "The Greywick login answered in a way the launcher didn't expect. Try again later."},
      {SignInProblem::none, std::nullopt},
      {static_cast<SignInProblem>(7), std::nullopt},
  };
  for (const auto& [problem, sentence] : cases) {
    SCOPED_TRACE(static_cast<int>(problem));
    EXPECT_EQ(sign_in_problem_sentence(problem), sentence);
  }
}

// The detail changes only problem 5's sentence: every other code keeps its own.
TEST(SignInView, a_locked_keyring_has_its_own_sentence_for_problem_5_only) {
  // Code 7 has no sentence in the table above, so for it both calls must give nullopt: the detail
  // alone must not bring up a sentence.
  for (int code = 0; code <= 7; ++code) {
    const auto problem = static_cast<SignInProblem>(code);
    SCOPED_TRACE(code);
    const auto sentence = sign_in_problem_sentence(problem, SignInProblemDetail::keyring_locked);
    // This wording also stands in the locked keyring row of the first test, so a rewording has to
    // change both. The other branch compares with the function's own answer without a detail and
    // needs no edit when a sentence changes.
    if (problem == SignInProblem::credential_store_failed) {
      EXPECT_EQ(sentence,
                "Your keyring (the Secret Service) is locked, or its password prompt was closed. Create or "
                "unlock your keyring, then try again.");
    } else {
      EXPECT_EQ(sentence, sign_in_problem_sentence(problem));
    }
  }
}

TEST(SignInView, no_sentence_names_another_platform) {
  for (int code = 0; code <= 7; ++code) {
    const auto sentence = sign_in_problem_sentence(static_cast<SignInProblem>(code));
    // A code without a sentence gives nullopt, which must not be dereferenced, so it is passed
    // over here.
    if (sentence) {
      EXPECT_EQ(sentence->find("Windows"), std::string_view::npos) << *sentence;
    }
  }
}

TEST(SignInView, an_email_is_written_as_a_json_string) {
  // After the compiler has read the literal, the email holds a real quote, one backslash and a
  // real line feed, the characters that JSON doesn't allow bare inside a string.
  const std::string json = sign_in_view_to_json({1, build_sign_in_view(SignedIn{"a\"b\\c\n@x"})});
  EXPECT_NE(json.find(R"("email":"a\"b\\c\n@x","initial":"A")"), std::string::npos) << json;
}

}  // namespace
}  // namespace tarrow
