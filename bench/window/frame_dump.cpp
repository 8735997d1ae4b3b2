#include "frame_dump.hpp"

#include <fmt/format.h>

#include <fstream>
#include <vector>

namespace tarrow::bench {
namespace {

std::vector<std::uint32_t> pixels_of(const ScreenImage& image) {
  std::vector<std::uint32_t> pixels;
  pixels.reserve(static_cast<std::size_t>(image.area().width) * image.area().height);
  for (int y = 0; y < image.area().height; ++y) {
    for (int x = 0; x < image.area().width; ++x) pixels.push_back(image.at(x, y));
  }
  return pixels;
}

void write_ppm(const ScreenImage& image, const std::filesystem::path& file) {
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << image.area().width << " " << image.area().height << "\n255\n";
  std::vector<char> row(static_cast<std::size_t>(image.area().width) * 3);
  for (int y = 0; y < image.area().height; ++y) {
    for (int x = 0; x < image.area().width; ++x) {
      const std::uint32_t pixel = image.at(x, y);
      row[static_cast<std::size_t>(x) * 3] = static_cast<char>(pixel >> 16);
      row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<char>(pixel >> 8);
      row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<char>(pixel);
    }
    out.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
}

}  // namespace

FrameDump::FrameDump(std::filesystem::path folder, std::string prefix)
    : folder_(std::move(folder)), prefix_(std::move(prefix)) {
  std::error_code ignored;
  std::filesystem::create_directories(folder_, ignored);
}

void FrameDump::offer(const ScreenImage& image, double at_ms) {
  if (folder_.empty() || image.empty()) return;
  std::vector<std::uint32_t> pixels = pixels_of(image);
  if (image.area().width == previous_width_ && pixels == previous_) return;
  write_ppm(image, folder_ / fmt::format("{}-{:05.0f}ms.ppm", prefix_, at_ms));
  previous_width_ = image.area().width;
  previous_ = std::move(pixels);
}

}  // namespace tarrow::bench
