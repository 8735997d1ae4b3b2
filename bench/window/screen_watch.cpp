#include "screen_watch.hpp"

#include <X11/extensions/XTest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>

namespace tarrow::bench {
namespace {

// Smaller windows are GTK's helpers (tooltips, menus), not the program's window.
constexpr int kMinWatchedWidth = 400;
constexpr int kMinWatchedHeight = 300;

// A window can vanish between its event and our question about it; Xlib's
// default handler would end the bench for that.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

bool is_packed_rgb32(const XImage* image) {
  return image != nullptr && image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
         image->red_mask == 0xff0000 && image->green_mask == 0x00ff00 && image->blue_mask == 0x0000ff;
}

}  // namespace

ScreenImage::ScreenImage(const XImage* image, Rect area)
    : image_(image), area_(area), packed_rgb32_(is_packed_rgb32(image)) {}

std::unique_ptr<SharedImage> SharedImage::create(Display* display, int width, int height) {
  std::unique_ptr<SharedImage> shared(new SharedImage(display));
  // The image keeps a pointer to the segment: the server is told which one to fill through it.
  const int screen = DefaultScreen(display);
  XImage* image =
      XShmCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                      ZPixmap, nullptr, &shared->segment_, static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (image == nullptr) return nullptr;
  shared->image_ = image;
  shared->segment_.shmid =
      ::shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * height, IPC_CREAT | 0600);
  if (shared->segment_.shmid < 0) return nullptr;
  void* memory = ::shmat(shared->segment_.shmid, nullptr, 0);
  // Marked for removal at once: it goes when both sides detach, even if the bench dies.
  ::shmctl(shared->segment_.shmid, IPC_RMID, nullptr);
  if (memory == reinterpret_cast<void*>(-1)) return nullptr;
  shared->segment_.shmaddr = image->data = static_cast<char*>(memory);
  shared->segment_.readOnly = False;
  if (XShmAttach(display, &shared->segment_) == 0) return nullptr;
  XSync(display, False);
  shared->attached_ = true;
  return shared;
}

SharedImage::~SharedImage() {
  if (attached_) {
    XShmDetach(display_, &segment_);
    XSync(display_, False);
  }
  if (segment_.shmaddr != nullptr) ::shmdt(segment_.shmaddr);
  if (image_ != nullptr) {
    image_->data = nullptr;  // not Xlib's to free
    XDestroyImage(image_);
  }
}

ScreenWatch::ScreenWatch(DisplayPtr display) : display_(std::move(display)) {
  Display* raw = display_.get();
  root_ = DefaultRootWindow(raw);
  screen_ = Rect{0, 0, DisplayWidth(raw, DefaultScreen(raw)), DisplayHeight(raw, DefaultScreen(raw))};
  shared_memory_ = XShmQueryExtension(raw) == True;
}

std::expected<ScreenWatch, std::string> ScreenWatch::open() {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return std::unexpected(std::string("couldn't open the X display (is DISPLAY set?)"));
  XSetErrorHandler(ignore_x_error);
  ScreenWatch watch(std::move(display));
  XSelectInput(watch.display_.get(), watch.root_, SubstructureNotifyMask);
  watch.background_ = watch.copy_through_socket(watch.screen_);
  if (!watch.background_) return std::unexpected(std::string("couldn't read the screen's pixels"));
  return watch;
}

void ScreenWatch::take_events() {
  Display* display = display_.get();
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    switch (event.type) {
      case MapNotify:
        if (watched_ == 0 && !event.xmap.override_redirect) on_window_shown(event.xmap.window);
        break;
      case ConfigureNotify:
        if (event.xconfigure.window == watched_) {
          window_area_ = Rect{event.xconfigure.x, event.xconfigure.y, event.xconfigure.width, event.xconfigure.height};
        }
        break;
      case UnmapNotify:
      case DestroyNotify:
        if (event.xany.window == watched_) window_area_.reset();
        break;
      default: break;
    }
  }
}

void ScreenWatch::on_window_shown(::Window window) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display_.get(), window, &attributes) == 0) return;
  if (attributes.width < kMinWatchedWidth || attributes.height < kMinWatchedHeight) return;
  watched_ = window;
  window_area_ = Rect{attributes.x, attributes.y, attributes.width, attributes.height};
}

Rect ScreenWatch::visible_part(Rect area) const {
  const int left = std::clamp(area.x, 0, screen_.width);
  const int top = std::clamp(area.y, 0, screen_.height);
  const int right = std::clamp(area.x + area.width, 0, screen_.width);
  const int bottom = std::clamp(area.y + area.height, 0, screen_.height);
  return Rect{left, top, right - left, bottom - top};
}

ImagePtr ScreenWatch::copy_through_socket(Rect area) const {
  return ImagePtr(XGetImage(display_.get(), root_, area.x, area.y, static_cast<unsigned>(area.width),
                            static_cast<unsigned>(area.height), AllPlanes, ZPixmap));
}

ScreenImage ScreenWatch::grab(Rect area) {
  const Rect visible = visible_part(area);
  if (visible.width <= 0 || visible.height <= 0) return {};
  if (shared_memory_ && (!shared_ || !shared_->fits(visible.width, visible.height))) {
    shared_.reset();
    shared_ = SharedImage::create(display_.get(), visible.width, visible.height);
    shared_memory_ = shared_ != nullptr;
  }
  if (shared_ && XShmGetImage(display_.get(), root_, shared_->image(), visible.x, visible.y, AllPlanes) == True) {
    return ScreenImage(shared_->image(), visible);
  }
  last_copy_ = copy_through_socket(visible);
  return last_copy_ ? ScreenImage(last_copy_.get(), visible) : ScreenImage();
}

bool ScreenWatch::click(int x, int y, int rest_x, int rest_y) {
  Display* display = display_.get();
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (XTestQueryExtension(display, &event_base, &error_base, &major, &minor) == False) return false;
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XTestFakeMotionEvent(display, -1, rest_x, rest_y, CurrentTime);
  XSync(display, False);
  return true;
}

ScreenImage ScreenWatch::background() const { return ScreenImage(background_.get(), screen_); }

}  // namespace tarrow::bench
