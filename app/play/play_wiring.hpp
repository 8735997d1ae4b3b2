#pragma once

// Where play meets the shell: the play command, the play view, and the
// state the setup step builds.

#include <expected>
#include <memory>
#include <string>

#include "app/setup/setup_context.hpp"
#include "app/shell/page_call.hpp"

namespace tarrow {

class PlayState;
class SignInSession;

[[nodiscard]] CommandReply play_command(const CommandCall& call);
[[nodiscard]] CommandReply play_view_command(const CommandCall& call);

// Setup step 9.2: the ticket endpoint and the play state.
[[nodiscard]] std::expected<std::shared_ptr<PlayState>, std::string> make_play_state(
    const SetupContext& setup, const std::shared_ptr<SignInSession>& sign_in);

}  // namespace tarrow
