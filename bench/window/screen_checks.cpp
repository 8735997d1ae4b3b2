#include "screen_checks.hpp"

#include <algorithm>
#include <cstdlib>

namespace tarrow::bench {
namespace {

int channel(std::uint32_t rgb, int shift) { return static_cast<int>((rgb >> shift) & 0xffU); }

bool near(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift : {16, 8, 0}) {
    if (std::abs(channel(a, shift) - channel(b, shift)) > tolerance) return false;
  }
  return true;
}

bool is_one_of(std::uint32_t pixel, std::span<const std::uint32_t> colours) {
  for (std::uint32_t colour : colours) {
    if (pixel == colour) return true;
  }
  return false;
}

struct Run {
  int start = 0;
  int length = 0;
};

Run longest_run(const ScreenImage& image, int y, int left, int right, const ColourBlock& block) {
  Run longest;
  int run = 0;
  for (int x = left; x < right; ++x) {
    run = near(image.at(x, y), block.colour, block.tolerance) ? run + 1 : 0;
    if (run > longest.length) longest = Run{x + 1 - run, run};
  }
  return longest;
}

}  // namespace

bool shows_page_pixels(const ScreenImage& image, const ScreenImage& background,
                       std::span<const std::uint32_t> empty_window_colours) {
  if (image.empty()) return false;
  const Rect& area = image.area();
  if (image.packed_rgb32() && background.packed_rgb32()) {
    // The same test on whole rows: it runs on every poll until the page shows.
    for (int y = 0; y < area.height; ++y) {
      const std::uint32_t* pixels = image.row(y);
      const std::uint32_t* behind = background.row(area.y + y) + area.x;
      for (int x = 0; x < area.width; ++x) {
        const std::uint32_t pixel = pixels[x] & 0xffffffU;
        if (is_one_of(pixel, empty_window_colours) || pixel == (behind[x] & 0xffffffU)) continue;
        return true;
      }
    }
    return false;
  }
  for (int y = 0; y < area.height; ++y) {
    for (int x = 0; x < area.width; ++x) {
      const std::uint32_t pixel = image.at(x, y);
      if (is_one_of(pixel, empty_window_colours) || pixel == background.at(area.x + x, area.y + y)) continue;
      return true;
    }
  }
  return false;
}

std::optional<Point> find_colour_block(const ScreenImage& image, const ColourBlock& block) {
  if (image.empty()) return std::nullopt;
  // The card sits in the middle of the window, under the title bar and above the footer.
  const Rect& area = image.area();
  const int left = block.anywhere ? 0 : area.width / 4;
  const int right = block.anywhere ? area.width : area.width - area.width / 4;
  const int top = block.anywhere ? 0 : area.height / 8;
  const int bottom = block.anywhere ? area.height : area.height - area.height / 8;
  int rows = 0;
  for (int y = top; y < bottom; ++y) {
    const Run run = longest_run(image, y, left, right, block);
    if (run.length < block.min_run) continue;
    if (++rows >= block.min_rows) return Point{run.start + run.length / 2, y - block.min_rows / 2};
  }
  return std::nullopt;
}

}  // namespace tarrow::bench
