#pragma once

// Where the self-update meets the shell: the update-check task.

#include <asio/awaitable.hpp>

namespace tarrow {

class AppHandle;

// Runs the update rounds; started only when an update endpoint exists.
[[nodiscard]] asio::awaitable<void> update_check(AppHandle& app);

}  // namespace tarrow
