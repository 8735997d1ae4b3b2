#pragma once

#include "app/shell/page_call.hpp"

namespace tarrow {

// The commands the shell answers itself.
[[nodiscard]] CommandReply shell_command(const CommandCall& call);
[[nodiscard]] CommandReply minimise_command(const CommandCall& call);
[[nodiscard]] CommandReply quit_command(const CommandCall& call);
[[nodiscard]] CommandReply open_folder_command(const CommandCall& call);

}  // namespace tarrow
