/*
 * Turns the sign-in phase into the texts the page shows, in two steps. build_sign_in_view visits
 * the phase and fills the matching screen struct with finished sentences; sign_in_view_to_json
 * then visits that screen and writes it as JSON under a tag that names it. Problem codes become
 * sentences in sign_in_problem_sentence, which picks platform wording at compile time. Nothing
 * here keeps state, so the same phase gives the same view.
 */
#include "core/signin/view.hpp"

#include "core/shell/text.hpp"
#include "core/shell/view_snapshot.hpp"

namespace tarrow {
namespace {

constexpr std::string_view kCheckingText = "Checking your sign-in";
constexpr std::string_view kSigningInText = "Signing you in";

// Copies the sentence into a string the screen owns; a problem without a sentence stays nullopt.
std::optional<std::string> sentence_of(SignInProblem problem, SignInProblemDetail detail = SignInProblemDetail::none) {
  if (auto sentence = sign_in_problem_sentence(problem, detail)) return std::string(*sentence);
  return std::nullopt;
}

// The first character of the email in full upper case; "ß" gives "SS".
std::string initial_of(std::string_view email) {
  // The length comes from the UTF-8 lead byte, tested from the highest range down. For "ß" the
  // lead is 0xC3, which gives 2 bytes; ASCII, and any stray byte below 0xC0, counts as 1. The
  // email must not be empty, because front() is read; account_of checks that.
  std::size_t length = 1;
  const auto lead = static_cast<unsigned char>(email.front());
  if (lead >= 0xF0) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  // The minimum covers a sequence cut short: a lead byte asking for 3 bytes in a 2-byte email
  // takes just those 2.
  return to_upper_full(email.substr(0, std::min(length, email.size())));
}

SignInAccount account_of(const std::optional<std::string>& email) {
  // These stand in when the email is unknown or empty: the text "Signed in" takes the email's
  // place and "?" that of the initial.
  SignInAccount account{"Signed in", "?", "Account", "Sign out"};
  if (email && !email->empty()) {
    account.email = *email;
    account.initial = initial_of(*email);
  }
  return account;
}

// One overload per phase. std::visit needs them all, so a phase added without an overload here
// doesn't compile.
struct ViewOfPhase {
  SignInView operator()(const Checking&) const { return BusyScreen{std::string(kCheckingText)}; }
  SignInView operator()(const SignedOut& phase) const {
    return SignedOutScreen{"Sign in with your Greywick login", "Sign in",
                           "Opens your web browser. Passkeys and saved passwords work there.",
                           sentence_of(phase.problem, phase.detail)};
  }
  SignInView operator()(const Waiting& phase) const {
    // A problem met while waiting is shown on the waiting screen itself, so the user can still
    // open the page again or cancel.
    return WaitingScreen{"Finish signing in in your browser", "We'll bring you back here when you're done.",
                         "Open the page again", "Cancel", sentence_of(phase.pending.problem)};
  }
  SignInView operator()(const SigningIn&) const { return BusyScreen{std::string(kSigningInText)}; }
  SignInView operator()(const SignedIn& phase) const { return SignedInScreen{account_of(phase.email)}; }
  SignInView operator()(const Unreachable& phase) const {
    // Only problems 3 and 6 reach this phase; both have a sentence.
    return UnreachableScreen{"Couldn't check your sign-in", sentence_of(phase.problem).value_or(""),
                             "You stay signed in meanwhile.", "Try again", "Sign out"};
  }
};

// Writes only the members that follow "screen"; sign_in_view_to_json opens and closes the object
// around them. The keys are what the page reads and differ from the C++ names, as with sign_in and
// "signIn".
struct WriteScreen {
  JsonWriter& json;

  void operator()(const BusyScreen& screen) const { json.key("text").string(screen.text); }
  void operator()(const SignedOutScreen& screen) const {
    json.key("title").string(screen.title).key("signIn").string(screen.sign_in);
    json.key("note").string(screen.note).key("problem").optional_string(screen.problem);
  }
  void operator()(const WaitingScreen& screen) const {
    json.key("title").string(screen.title).key("note").string(screen.note);
    json.key("openAgain").string(screen.open_again).key("cancel").string(screen.cancel);
    json.key("problem").optional_string(screen.problem);
  }
  void operator()(const SignedInScreen& screen) const {
    const SignInAccount& account = screen.account;
    json.key("account").begin_object();
    json.key("email").string(account.email).key("initial").string(account.initial);
    json.key("menu").string(account.menu).key("signOut").string(account.sign_out);
    json.end_object();
  }
  void operator()(const UnreachableScreen& screen) const {
    json.key("title").string(screen.title).key("problem").string(screen.problem);
    json.key("note").string(screen.note).key("retry").string(screen.retry).key("signOut").string(screen.sign_out);
  }
};

// The two sentences that name what serves the launcher on the platform: the
// desktop's choice of browser and the store that keeps the login. Both forms
// stay here so each build shows its own.
#if defined(_WIN32)
constexpr std::string_view kBrowserDidntOpen =
    "Your web browser didn't open. Open the page again, or check which browser Windows uses for links.";
constexpr std::string_view kCredentialStoreFailed =
    "Windows' credential store didn't answer. Try again, or restart Windows if it keeps happening.";
// No separate wording here, so the keyring_locked detail changes nothing in this build.
constexpr std::string_view kKeyringLocked = kCredentialStoreFailed;
#else
constexpr std::string_view kBrowserDidntOpen =
    "Your web browser didn't open. Open the page again, or check which browser your desktop uses for links.";
constexpr std::string_view kCredentialStoreFailed =
    "Your keyring (the Secret Service) didn't answer. Try again, or restart your desktop session if it keeps "
    "happening.";
// The keyring answered, but locked or not there, as after its password
// prompt was closed; restarting would not help.
constexpr std::string_view kKeyringLocked =
    "Your keyring (the Secret Service) is locked, or its password prompt was closed. Create or unlock your "
    "keyring, then try again.";
#endif

}  // namespace

std::optional<std::string_view> sign_in_problem_sentence(SignInProblem problem, SignInProblemDetail detail) {
  // The detail matters for this one problem; with any other code it is ignored and the switch
  // decides.
  if (problem == SignInProblem::credential_store_failed && detail == SignInProblemDetail::keyring_locked) {
    return kKeyringLocked;
  }
  switch (problem) {
    case SignInProblem::browser_didnt_open: return kBrowserDidntOpen;
    case SignInProblem::page_didnt_finish: return "The sign-in didn't finish. Try again.";
    case SignInProblem::code_refused: return "That sign-in ran out before it reached the launcher. Try again.";
    case SignInProblem::provider_unreachable:
      return "Couldn't reach the Greywick login. Check your connection and try again.";
    case SignInProblem::login_refused: return "Your sign-in has run out. Sign in again.";
    case SignInProblem::credential_store_failed: return kCredentialStoreFailed;
    case SignInProblem::unexpected_answer:
      return "The Greywick login answered in a way the launcher didn't expect. Try again later.";
    // Leaves the switch for the nullopt below, which also answers a value outside the enumerators.
    case SignInProblem::none: break;
  }
  return std::nullopt;
}

SignInView build_sign_in_view(const SignInPhase& phase) { return std::visit(ViewOfPhase{}, phase); }

std::string_view sign_in_screen(const SignInView& view) {
  // Indexed by the variant's position, so the tags must keep the order of the alternatives in
  // SignInView: WaitingScreen is the third, index 2, and gives "waiting". A new screen needs its
  // tag at the same place. The returned view points at a string literal and so outlives the call.
  constexpr std::string_view kScreens[] = {"busy", "signedOut", "waiting", "signedIn", "unreachable"};
  return kScreens[view.index()];
}

std::string sign_in_view_to_json(const SignInViewSnapshot& snapshot) {
  // The callback writes just the view's object. Revision 7 of a checking phase comes out as
  // {"revision":7,"view":{"screen":"busy","text":"Checking your sign-in"}}.
  return write_view_snapshot(snapshot.revision, [&](JsonWriter& json) {
    json.begin_object().key("screen").string(sign_in_screen(snapshot.view));
    std::visit(WriteScreen{json}, snapshot.view);
    json.end_object();
  });
}

}  // namespace tarrow
