#pragma once

// Where the sign-in subsystem meets the shell: its six page commands, the
// session the setup step builds.

#include <expected>
#include <memory>
#include <string>

#include "app/setup/setup_context.hpp"
#include "app/shell/page_call.hpp"

namespace tarrow {

class SignInSession;

[[nodiscard]] CommandReply sign_in_command(const CommandCall& call);
[[nodiscard]] CommandReply sign_in_view_command(const CommandCall& call);
[[nodiscard]] CommandReply sign_out_command(const CommandCall& call);
[[nodiscard]] CommandReply cancel_sign_in_command(const CommandCall& call);
[[nodiscard]] CommandReply retry_sign_in_command(const CommandCall& call);
[[nodiscard]] CommandReply open_sign_in_page_again_command(const CommandCall& call);

// Setup step 6: the sign-in client, endpoints and session, with the stored
// login on the Secret Service and the desktop's browser.
[[nodiscard]] std::expected<std::shared_ptr<SignInSession>, std::string> make_sign_in_session(
    const SetupContext& setup);

}  // namespace tarrow
