#pragma once

// What a grab of the window's area shows: still the empty window, the page's
// first pixels, or the sign-in card's primary button.

#include <cstdint>
#include <optional>
#include <span>

#include "screen_watch.hpp"

namespace tarrow::bench {

// True when some pixel is neither the X background at its place on the screen
// nor one of the colours of an empty window.
[[nodiscard]] bool shows_page_pixels(const ScreenImage& image, const ScreenImage& background,
                                     std::span<const std::uint32_t> empty_window_colours);

// A solid block of one colour, as wide as a button: `min_rows` rows of the
// centre region each hold `min_run` pixels in a row within `tolerance` (per
// channel) of `colour`. Thin strokes and soft gradients of the same hue, as in
// the product logo, do not make such runs.
struct ColourBlock {
  std::uint32_t colour = 0;
  int tolerance = 0;
  int min_run = 0;
  int min_rows = 0;
  // Looked for in the whole window rather than its middle (the play button
  // sits at the bottom right).
  bool anywhere = false;
};
// Where such a block is, relative to the area: the middle of its first
// qualifying rows.
struct Point {
  int x = 0;
  int y = 0;
};
[[nodiscard]] std::optional<Point> find_colour_block(const ScreenImage& image, const ColourBlock& block);

}  // namespace tarrow::bench
