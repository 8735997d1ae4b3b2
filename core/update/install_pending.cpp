#include "core/update/install_pending.hpp"

namespace tarrow {

// No update is ever downloaded yet, so there is never one to install.
void install_pending_update(AppHandle&) {}

}  // namespace tarrow
