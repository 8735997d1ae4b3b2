#pragma once

namespace tarrow {

class AppHandle;

// Installs a downloaded launcher update when no browser sign-in, install or
// game is under way; does nothing otherwise.
void install_pending_update(AppHandle& app);

}  // namespace tarrow
