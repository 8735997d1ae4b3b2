#include "support/x11_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>
#include <vector>

namespace tarrow {
namespace {

struct DisplayClose {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
struct XFreeData {
  void operator()(void* data) const {
    if (data != nullptr) XFree(data);
  }
};

bool is_shown(Display* display, ::Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

bool window_belongs_to(Display* display, ::Window window, Atom pid_atom, pid_t pid) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long remaining = 0;
  unsigned char* raw = nullptr;
  const int got =
      XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &remaining, &raw);
  const std::unique_ptr<unsigned char, XFreeData> data(raw);
  // Xlib hands 32-bit properties out as longs.
  return got == Success && format == 32 && items == 1 &&
         *reinterpret_cast<const unsigned long*>(data.get()) == static_cast<unsigned long>(pid);
}

void send_delete_request(Display* display, ::Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
}

// Other tests share the display: a window listed a moment ago may be gone
// when it is looked at. Xlib's default handler would end the test for that.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// The shown top-level windows of process `pid`, in stacking order.
std::vector<::Window> shown_windows_of(Display* display, pid_t pid) {
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
  if (pid_atom == None) return {};
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* raw_children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &raw_children, &count) == 0) return {};
  const std::unique_ptr<::Window, XFreeData> children(raw_children);
  std::vector<::Window> found;
  for (unsigned int i = 0; i < count; ++i) {
    const ::Window window = children.get()[i];
    if (is_shown(display, window) && window_belongs_to(display, window, pid_atom, pid)) found.push_back(window);
  }
  return found;
}

// The first shown window of process `pid` at any depth under `parent`: a
// window manager puts each top-level window into a frame of its own.
std::optional<::Window> shown_window_under(Display* display, ::Window parent, pid_t pid) {
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
  if (pid_atom == None) return std::nullopt;
  ::Window root = 0;
  ::Window up = 0;
  ::Window* raw_children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, parent, &root, &up, &raw_children, &count) == 0) return std::nullopt;
  const std::unique_ptr<::Window, XFreeData> children(raw_children);
  for (unsigned int i = 0; i < count; ++i) {
    const ::Window window = children.get()[i];
    if (!is_shown(display, window)) continue;
    if (window_belongs_to(display, window, pid_atom, pid)) return window;
    if (const auto inner = shown_window_under(display, window, pid)) return inner;
  }
  return std::nullopt;
}

std::unique_ptr<Display, DisplayClose> open_display() {
  std::unique_ptr<Display, DisplayClose> display(XOpenDisplay(nullptr));
  if (display) XSetErrorHandler(ignore_x_error);
  return display;
}

}  // namespace

int ask_windows_to_close(pid_t pid) {
  const auto display = open_display();
  if (!display) return 0;
  int asked = 0;
  for (const ::Window window : shown_windows_of(display.get(), pid)) {
    send_delete_request(display.get(), window);
    ++asked;
  }
  XSync(display.get(), False);
  return asked;
}

std::optional<std::string> window_text_property(pid_t pid, const char* name) {
  const auto display = open_display();
  if (!display) return std::nullopt;
  const Atom property = XInternAtom(display.get(), name, True);
  if (property == None) return std::nullopt;
  for (const ::Window window : shown_windows_of(display.get(), pid)) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* raw = nullptr;
    const int got = XGetWindowProperty(display.get(), window, property, 0, 4096, False, AnyPropertyType, &type, &format,
                                       &items, &remaining, &raw);
    const std::unique_ptr<unsigned char, XFreeData> data(raw);
    if (got != Success || format != 8 || data == nullptr) continue;
    return std::string(reinterpret_cast<const char*>(data.get()), items);
  }
  return std::nullopt;
}

std::vector<ScreenRect> popup_windows(pid_t pid) {
  const auto display = open_display();
  if (!display) return {};
  std::vector<ScreenRect> popups;
  for (const ::Window window : shown_windows_of(display.get(), pid)) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display.get(), window, &attributes) == 0 || attributes.override_redirect == 0) continue;
    popups.push_back(ScreenRect{attributes.x, attributes.y, attributes.width, attributes.height});
  }
  return popups;
}

std::optional<std::pair<int, int>> window_origin(pid_t pid) {
  const auto display = open_display();
  if (!display) return std::nullopt;
  const auto window = shown_window_under(display.get(), DefaultRootWindow(display.get()), pid);
  if (!window) return std::nullopt;
  int x = 0;
  int y = 0;
  ::Window child = 0;
  if (XTranslateCoordinates(display.get(), *window, DefaultRootWindow(display.get()), 0, 0, &x, &y, &child) == 0) {
    return std::nullopt;
  }
  return std::pair{x, y};
}

}  // namespace tarrow
