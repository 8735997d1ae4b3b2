#pragma once

#include <string>
#include <string_view>

namespace tarrow {

// The one way the launcher moves its windows. Failures of the window system
// are ignored: there is nothing the caller could do about them.
class Window {
 public:
  virtual ~Window() = default;

  [[nodiscard]] virtual std::string_view label() const = 0;
  virtual void minimise() = 0;
  virtual void unminimise() = 0;
  virtual void show() = 0;
  // Brings the window forward with the keyboard focus. `activation_token` is
  // what the desktop gave the process that asked for it (an X11 startup id or
  // a Wayland activation token), passed on unread; empty when there is none.
  virtual void set_focus(std::string_view activation_token) = 0;
  // Moves the window with the mouse, from the press that asked for it.
  virtual void start_dragging() = 0;
  virtual void toggle_maximise() = 0;
};

enum class WindowEvent { focused, unfocused, moved, resized, close_requested };

}  // namespace tarrow
