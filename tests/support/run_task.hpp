#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "core/shell/runtime.hpp"

namespace tarrow {

// Runs one task on the runtime and waits for its result, for tests.
template <class T>
T run_task(Runtime& runtime, asio::awaitable<T> task) {
  return asio::co_spawn(runtime.executor(), std::move(task), asio::use_future).get();
}

}  // namespace tarrow
