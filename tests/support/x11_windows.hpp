#pragma once

#include <sys/types.h>

namespace tarrow {

// Asks every shown top-level window of process `pid` on the test's display to
// close, as a window manager does when its user closes one (Xvfb runs none): a
// WM_DELETE_WINDOW message to each such window whose _NET_WM_PID is `pid`.
// Returns how many windows were asked.
int ask_windows_to_close(pid_t pid);

}  // namespace tarrow
