#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace tarrow {

// Asks every shown top-level window of process `pid` on the test's display to
// close, as a window manager does when its user closes one (Xvfb runs none): a
// WM_DELETE_WINDOW message to each such window whose _NET_WM_PID is `pid`.
// Returns how many windows were asked.
int ask_windows_to_close(pid_t pid);

// The text property `name` (such as "_NET_STARTUP_ID") of the first shown
// top-level window of process `pid`; nullopt when there is no such window or
// it has no such property.
std::optional<std::string> window_text_property(pid_t pid, const char* name);

}  // namespace tarrow
