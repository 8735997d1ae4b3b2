#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>

namespace tarrow {

// The task run-time: a pool of workers for tasks and a second pool for
// blocking file work, so a long hash never holds up a task.
class Runtime {
 public:
  explicit Runtime(std::size_t workers = 4, std::size_t blocking_workers = 8);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  [[nodiscard]] asio::any_io_executor executor() { return tasks_.get_executor(); }

  // Starts a detached task; nothing waits for it or learns its result.
  template <class T>
  void spawn(asio::awaitable<T> task) {
    asio::co_spawn(tasks_, std::move(task), asio::detached);
  }

  // Runs `work` on the blocking pool and resumes the caller with its result.
  // `work` must not throw.
  template <class F>
  asio::awaitable<std::invoke_result_t<F&>> run_blocking(F work) {
    using Result = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<Result>) {
      co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
          [this, &work](auto handler) {
            asio::post(blocking_, [&work, handler = std::move(handler)]() mutable {
              work();
              auto executor = asio::get_associated_executor(handler);
              asio::dispatch(executor, std::move(handler));
            });
          },
          asio::use_awaitable);
    } else {
      std::optional<Result> result;
      co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
          [this, &work, &result](auto handler) {
            asio::post(blocking_, [&work, &result, handler = std::move(handler)]() mutable {
              result.emplace(work());
              auto executor = asio::get_associated_executor(handler);
              asio::dispatch(executor, std::move(handler));
            });
          },
          asio::use_awaitable);
      co_return std::move(*result);
    }
  }

  // Stops both pools and joins their threads; later spawns do nothing.
  void stop();

 private:
  asio::thread_pool tasks_;
  asio::thread_pool blocking_;
};

// The process's shared run-time, created on first use.
[[nodiscard]] Runtime& shared_runtime();

// Waits for `duration` on the calling task's executor.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

// An awaitable lock that hands itself to waiters in the order they asked,
// for long operations that must wait across network calls.
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* owner) : owner_(owner) {}
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (owner_ != nullptr) std::exchange(owner_, nullptr)->unlock();
    }
    [[nodiscard]] bool owns() const { return owner_ != nullptr; }

   private:
    AsyncMutex* owner_ = nullptr;
  };

  asio::awaitable<Guard> lock();
  [[nodiscard]] std::optional<Guard> try_lock();
  // How many tasks wait for the lock now.
  [[nodiscard]] std::size_t waiting();

 private:
  void unlock();

  std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::move_only_function<void()>> waiters_;
};

}  // namespace tarrow
