#include "app/signin/signin_wiring.hpp"

#include "app/commands/invoke_handler.hpp"
#include "app/platform/secret_credential_store.hpp"
#include "app/platform/uri_opener.hpp"
#include "app/shell/application.hpp"
#include "core/shell/launcher.hpp"
#include "core/signin/browser_sign_in.hpp"
#include "core/signin/session.hpp"
#include "core/signin/tokens.hpp"

namespace tarrow {
namespace {

// The sign-in page goes to the desktop's default browser.
class DesktopBrowser final : public UriOpener {
 public:
  bool open(std::string_view uri) override { return open_uri(uri).has_value(); }
};

std::expected<std::shared_ptr<SignInSession>, CommandError> session_of(const CommandCall& call) {
  auto launcher = launcher_state(call);
  if (!launcher) return std::unexpected(launcher.error());
  if (!(*launcher)->sign_in) return command_error(CommandErrorKind::state_not_managed, "the sign-in isn't ready");
  return (*launcher)->sign_in;
}

// Runs `action` with the session and answers null; its effects reach the
// page through "signin" events.
template <class Action>
CommandReply with_session(const CommandCall& call, Action action) {
  auto session = session_of(call);
  if (!session) return std::unexpected(session.error());
  action(std::move(*session));
  return null_reply();
}

}  // namespace

CommandReply sign_in_command(const CommandCall& call) {
  return with_session(call, [](std::shared_ptr<SignInSession> session) { sign_in(*session); });
}

CommandReply sign_in_view_command(const CommandCall& call) {
  auto session = session_of(call);
  if (!session) return std::unexpected(session.error());
  return sign_in_view_to_json(sign_in_view_snapshot(**session));
}

CommandReply sign_out_command(const CommandCall& call) {
  return with_session(call, [](std::shared_ptr<SignInSession> session) { start_sign_out(std::move(session)); });
}

CommandReply cancel_sign_in_command(const CommandCall& call) {
  return with_session(call, [](std::shared_ptr<SignInSession> session) { cancel_sign_in(*session); });
}

CommandReply retry_sign_in_command(const CommandCall& call) {
  return with_session(call, [](std::shared_ptr<SignInSession> session) { retry_sign_in(std::move(session)); });
}

CommandReply open_sign_in_page_again_command(const CommandCall& call) {
  return with_session(call, [](std::shared_ptr<SignInSession> session) { open_sign_in_page_again(*session); });
}

std::expected<std::shared_ptr<SignInSession>, std::string> make_sign_in_session(const SetupContext& setup) {
  SignInServices services;
  services.credentials = std::make_shared<SecretCredentialStore>();
  services.browser = std::make_shared<DesktopBrowser>();
  return build_sign_in_session(setup.app, setup.settings, setup.identifier, std::move(services));
}

}  // namespace tarrow
