#include "support/x11_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>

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

}  // namespace

int ask_windows_to_close(pid_t pid) {
  const std::unique_ptr<Display, DisplayClose> display(XOpenDisplay(nullptr));
  if (!display) return 0;
  XSetErrorHandler(ignore_x_error);
  const Atom pid_atom = XInternAtom(display.get(), "_NET_WM_PID", True);
  if (pid_atom == None) return 0;
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* raw_children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display.get(), DefaultRootWindow(display.get()), &root, &parent, &raw_children, &count) == 0) return 0;
  const std::unique_ptr<::Window, XFreeData> children(raw_children);
  int asked = 0;
  for (unsigned int i = 0; i < count; ++i) {
    const ::Window window = children.get()[i];
    if (!is_shown(display.get(), window) || !window_belongs_to(display.get(), window, pid_atom, pid)) continue;
    send_delete_request(display.get(), window);
    ++asked;
  }
  XSync(display.get(), False);
  return asked;
}

}  // namespace tarrow
