#pragma once

// Ctrl-C and SIGTERM end the bench's wait loops, so that each program it
// started is stopped by its owner on the way out.

namespace tarrow::bench {

void stop_on_interrupt();
[[nodiscard]] bool interrupted();

}  // namespace tarrow::bench
