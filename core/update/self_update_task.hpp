#pragma once

#include <asio/awaitable.hpp>
#include <chrono>

namespace tarrow {

class AppHandle;

// Counted from the end of one check round to the start of the next.
inline constexpr std::chrono::steady_clock::duration kUpdateRoundWait = std::chrono::hours(1);

// The update task: checks, downloads and verifies in rounds until an update
// is stored as pending, then hands it to install_pending_update and ends.
// Ends at once when the run does no self-update.
asio::awaitable<void> run_self_update(AppHandle* app,
                                      std::chrono::steady_clock::duration round_wait = kUpdateRoundWait);

}  // namespace tarrow
