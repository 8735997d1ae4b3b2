#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace tarrow::dev {

// Spaces out the body pieces of one server, so that all its bodies together
// go out at no more than a set rate, as over a slow line. Without a rate
// every piece goes at once. Thread-safe.
class Pacer {
 public:
  // Bytes a second for every body of the server together; 0 paces nothing.
  void set_rate(std::uint64_t bytes_per_second);
  // Waits for the turn of `length` more bytes; false when the server stops meanwhile.
  [[nodiscard]] bool wait_to_send(std::size_t length);
  // Ends every wait now and later.
  void stop();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t bytes_per_second_ = 0;
  bool stopped_ = false;
  // When the line is free again after the pieces already given a turn.
  std::chrono::steady_clock::time_point free_at_{};
};

}  // namespace tarrow::dev
