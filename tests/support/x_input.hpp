#pragma once

// The pointer as a user moves it: through the X server, with xdotool,
// so that whatever X window lies under the pointer (a native tooltip among
// them) takes the press, not the page a script would click into.

#include <string>
#include <vector>

#include "support/launcher_process.hpp"

namespace tarrow {

#ifndef TARROW_XDOTOOL
#define TARROW_XDOTOOL "xdotool"
#endif

// True when xdotool ran `arguments` and ended with exit code 0.
inline bool xdotool(const std::vector<std::string>& arguments) {
  LauncherProcess run(TARROW_XDOTOOL, {}, arguments);
  return run.started() && run.wait_for_exit() == std::optional<int>(0);
}

// Moves the pointer to (x, y) in root-window pixels and waits until it is there.
inline bool move_pointer(int x, int y) {
  return xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
}

// Presses and releases the left button wherever the pointer is.
inline bool click_pointer() { return xdotool({"click", "1"}); }

}  // namespace tarrow
