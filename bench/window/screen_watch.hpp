#pragma once

// What the X server shows: the first large top-level window that is mapped,
// and the pixels of the screen over it.
//
//   auto screen = ScreenWatch::open();   // before the program starts
//   screen->take_events();               // each poll
//   if (auto area = screen->window_area()) {
//     ScreenImage now = screen->grab(*area);   // valid until the next grab
//     ...
//   }

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace tarrow::bench {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct DisplayClose {
  void operator()(Display* display) const {
    if (display != nullptr) XCloseDisplay(display);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayClose>;

struct ImageDestroy {
  void operator()(XImage* image) const {
    if (image != nullptr) XDestroyImage(image);
  }
};
using ImagePtr = std::unique_ptr<XImage, ImageDestroy>;

// A view of grabbed pixels: 0xRRGGBB, `at` relative to the area.
class ScreenImage {
 public:
  ScreenImage() = default;
  ScreenImage(const XImage* image, Rect area);

  [[nodiscard]] bool empty() const { return image_ == nullptr; }
  [[nodiscard]] const Rect& area() const { return area_; }
  [[nodiscard]] std::uint32_t at(int x, int y) const {
    if (packed_rgb32_) return row(y)[x] & 0xffffffU;
    return static_cast<std::uint32_t>(XGetPixel(const_cast<XImage*>(image_), x, y)) & 0xffffffU;
  }
  // Whether `row` may be read: 32-bit pixels, red in the third byte.
  [[nodiscard]] bool packed_rgb32() const { return packed_rgb32_; }
  // Row `y` of the area as 32-bit pixels; the top byte is padding.
  [[nodiscard]] const std::uint32_t* row(int y) const {
    return reinterpret_cast<const std::uint32_t*>(image_->data + static_cast<long>(y) * image_->bytes_per_line);
  }

 private:
  const XImage* image_ = nullptr;
  Rect area_;
  bool packed_rgb32_ = false;
};

// A shared-memory image the server fills in place: no copy of the pixels
// through the socket, which at 2.7 MB a poll would cost more than the poll.
class SharedImage {
 public:
  static std::unique_ptr<SharedImage> create(Display* display, int width, int height);
  ~SharedImage();
  SharedImage(const SharedImage&) = delete;
  SharedImage& operator=(const SharedImage&) = delete;

  [[nodiscard]] XImage* image() const { return image_; }
  [[nodiscard]] bool fits(int width, int height) const { return image_->width == width && image_->height == height; }

 private:
  explicit SharedImage(Display* display) : display_(display) {}

  Display* display_;
  XImage* image_ = nullptr;
  XShmSegmentInfo segment_{};
  bool attached_ = false;
};

class ScreenWatch {
 public:
  [[nodiscard]] static std::expected<ScreenWatch, std::string> open();

  // Reads what the server has sent: maps, moves and unmaps of top-level windows.
  void take_events();
  [[nodiscard]] std::optional<Rect> window_area() const { return window_area_; }
  [[nodiscard]] ScreenImage grab(Rect area);
  // The screen as it was when the watch opened: the X background.
  [[nodiscard]] ScreenImage background() const;
  // A left click at a point of the screen, through the XTest extension, as a
  // user's pointer makes it; then the pointer rests at `rest`, off the window,
  // so that no hover or tooltip stays drawn. False without XTest.
  bool click(int x, int y, int rest_x, int rest_y);
  [[nodiscard]] const Rect& screen() const { return screen_; }

 private:
  explicit ScreenWatch(DisplayPtr display);
  void on_window_shown(::Window window);
  [[nodiscard]] Rect visible_part(Rect area) const;
  [[nodiscard]] ImagePtr copy_through_socket(Rect area) const;

  // Declared first so that the images go before the connection they use.
  DisplayPtr display_;
  ::Window root_ = 0;
  ::Window watched_ = 0;
  std::optional<Rect> window_area_;
  ImagePtr background_;
  Rect screen_;
  bool shared_memory_ = false;
  std::unique_ptr<SharedImage> shared_;
  ImagePtr last_copy_;
};

}  // namespace tarrow::bench
