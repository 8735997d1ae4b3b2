#pragma once

#include <chrono>
#include <functional>

namespace tarrow {

// Where time matters, tests hand in their own clock.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

[[nodiscard]] inline std::chrono::steady_clock::time_point steady_now() { return std::chrono::steady_clock::now(); }

}  // namespace tarrow
