#pragma once

// Where the installs meet the shell: the installs view, repair, and the
// state the setup step builds.

#include <expected>
#include <memory>
#include <string>

#include "app/setup/setup_context.hpp"
#include "app/shell/page_call.hpp"

namespace tarrow {

struct InstallsState;
class ServersState;
class SignInSession;

[[nodiscard]] CommandReply installs_view_command(const CommandCall& call);
[[nodiscard]] CommandReply repair_command(const CommandCall& call);

// Setup step 9.3: the download-store client and the installs state.
[[nodiscard]] std::expected<std::shared_ptr<InstallsState>, std::string> make_installs_state(
    const SetupContext& setup, const std::shared_ptr<ServersState>& servers,
    const std::shared_ptr<SignInSession>& sign_in);

}  // namespace tarrow
