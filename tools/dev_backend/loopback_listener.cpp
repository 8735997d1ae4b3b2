/*
 * Binds the socket on the calling thread and serves from a second one, so the port is settled
 * before requests are handled.
 */
#include "loopback_listener.hpp"

#include <fmt/format.h>

#include <chrono>

namespace tarrow::dev {

bool LoopbackListener::start(int port) {
  if (port == 0) {
    port_ = server_.bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  // Both branches leave -1 when binding fails, and no thread has been started yet.
  if (port_ <= 0) return false;
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // A listener that never comes up must not hang its caller.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_.is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      stop();
      return false;
    }
    std::this_thread::yield();
  }
  return true;
}

void LoopbackListener::stop() {
  server_.stop();
  // The join waits for listen_after_bind to return, so the server is stopped first.
  if (thread_.joinable()) thread_.join();
}

std::string LoopbackListener::url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

}  // namespace tarrow::dev
