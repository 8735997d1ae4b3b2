#pragma once

#include <chrono>
#include <thread>

namespace tarrow {

// Polls `condition` until it holds or `deadline` has passed, then asks it once
// more; true when it held.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds deadline = std::chrono::seconds(30),
                std::chrono::milliseconds period = std::chrono::milliseconds(5)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(period);
  }
  return condition();
}

}  // namespace tarrow
