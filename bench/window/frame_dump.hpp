#pragma once

// With --frames DIR, every poll whose pixels differ from the one before is
// written to DIR as a PPM named by its time since exec, to check what the
// poller took for first pixels and for the card.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "screen_watch.hpp"

namespace tarrow::bench {

class FrameDump {
 public:
  FrameDump() = default;  // writes nothing
  FrameDump(std::filesystem::path folder, std::string prefix);

  void offer(const ScreenImage& image, double at_ms);

 private:
  std::filesystem::path folder_;
  std::string prefix_;
  int previous_width_ = 0;
  std::vector<std::uint32_t> previous_;
};

}  // namespace tarrow::bench
