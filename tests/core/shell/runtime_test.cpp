#include "core/shell/runtime.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/run_task.hpp"

namespace tarrow {
namespace {

using namespace std::chrono_literals;

TEST(AsyncMutex, waiters_get_the_lock_in_the_order_they_asked) {
  Runtime runtime(4, 1);
  AsyncMutex mutex;
  std::mutex order_mutex;
  std::vector<int> order;
  auto first = mutex.try_lock();
  ASSERT_TRUE(first);
  EXPECT_FALSE(mutex.try_lock());

  std::vector<std::future<void>> waiters;
  for (int i = 0; i < 5; ++i) {
    waiters.push_back(asio::co_spawn(
        runtime.executor(),
        [&, i]() -> asio::awaitable<void> {
          auto guard = co_await mutex.lock();
          std::lock_guard lock(order_mutex);
          order.push_back(i);
        },
        asio::use_future));
    // Each waiter must be queued before the next one asks.
    while (mutex.waiting() != static_cast<std::size_t>(i + 1)) std::this_thread::yield();
  }
  first->release();
  for (auto& waiter : waiters) waiter.get();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(mutex.try_lock());
}

TEST(Runtime, blocking_work_returns_its_result_to_the_task) {
  Runtime runtime(1, 1);
  const int value = run_task(
      runtime, [&]() -> asio::awaitable<int> { co_return co_await runtime.run_blocking([] { return 41 + 1; }); }());
  EXPECT_EQ(value, 42);
}

}  // namespace
}  // namespace tarrow
