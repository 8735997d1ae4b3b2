#include "pacer.hpp"

#include <algorithm>

namespace tarrow::dev {

void Pacer::set_rate(std::uint64_t bytes_per_second) {
  const std::lock_guard lock(mutex_);
  bytes_per_second_ = bytes_per_second;
}

bool Pacer::wait_to_send(std::size_t length) {
  std::unique_lock lock(mutex_);
  if (bytes_per_second_ == 0) return true;
  if (stopped_) return false;
  // A piece goes at the start of its turn and holds the line for the time
  // its bytes take; an idle line saves up no turns.
  const auto turn = std::max(std::chrono::steady_clock::now(), free_at_);
  const std::chrono::duration<double> takes(static_cast<double>(length) / static_cast<double>(bytes_per_second_));
  free_at_ = turn + std::chrono::duration_cast<std::chrono::steady_clock::duration>(takes);
  return !wake_.wait_until(lock, turn, [this] { return stopped_; });
}

void Pacer::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  wake_.notify_all();
}

}  // namespace tarrow::dev
