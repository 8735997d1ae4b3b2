#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// A window's place and size on the screen, in root-window pixels.
struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  [[nodiscard]] bool contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

// The shown override-redirect windows of process `pid`: those the toolkit
// puts up by itself, past any window manager, such as native tooltips.
std::vector<ScreenRect> popup_windows(pid_t pid);

// Where the first shown top-level window of process `pid` lies on the screen:
// its top-left corner in root-window pixels; nullopt when it has none.
std::optional<std::pair<int, int>> window_origin(pid_t pid);

}  // namespace tarrow
