#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tarrow {

// A socket descriptor, closed when it goes out of scope.
class SocketFd {
 public:
  explicit SocketFd(int fd = -1) : fd_(fd) {}
  ~SocketFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  SocketFd(SocketFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  SocketFd& operator=(SocketFd&&) = delete;
  SocketFd(const SocketFd&) = delete;
  SocketFd& operator=(const SocketFd&) = delete;
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

inline sockaddr_in loopback_address(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A listening socket on 127.0.0.1 and a free port, with the given backlog.
inline SocketFd listen_on_loopback(int backlog, int& port) {
  SocketFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = loopback_address(0);
  socklen_t size = sizeof address;
  if (fd.get() < 0 || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(fd.get(), backlog) != 0 || ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return SocketFd();
  }
  port = ntohs(address.sin_port);
  return fd;
}

// A server of the test's own that answers every connection with the same raw
// bytes once it has read the request, then closes: a head that promises more
// body than it sends stands for a connection that drops mid-answer.
class RawReplyServer {
 public:
  explicit RawReplyServer(std::string reply) : reply_(std::move(reply)), listener_(listen_on_loopback(8, port_)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~RawReplyServer() {
    ::shutdown(listener_.get(), SHUT_RDWR);  // wakes the accept
    thread_.join();
  }
  RawReplyServer(const RawReplyServer&) = delete;
  RawReplyServer& operator=(const RawReplyServer&) = delete;

  [[nodiscard]] std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  void serve() {
    for (;;) {
      SocketFd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (peer.get() < 0) return;
      answer(peer.get());
    }
  }

  // Reads the head and its Content-Length of body: closing with unread bytes
  // would reset the connection and the client could lose the reply.
  static bool read_request(int fd) {
    std::string received;
    std::size_t wanted = std::string::npos;
    while (wanted == std::string::npos || received.size() < wanted) {
      char buffer[4096];
      const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
      if (count <= 0) return false;
      received.append(buffer, static_cast<std::size_t>(count));
      const auto end = received.find("\r\n\r\n");
      if (wanted != std::string::npos || end == std::string::npos) continue;
      std::size_t body = 0;
      const auto length = received.find("Content-Length: ");
      if (length != std::string::npos && length < end) body = std::strtoul(received.c_str() + length + 16, nullptr, 10);
      wanted = end + 4 + body;
    }
    return true;
  }

  void answer(int fd) const {
    if (!read_request(fd)) return;
    std::string_view rest = reply_;
    while (!rest.empty()) {
      const ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(sent));
    }
    ::shutdown(fd, SHUT_WR);
    // Waits (boundedly) for the client to hang up, so the close resets nothing.
    pollfd wait{fd, POLLIN, 0};
    char sink[256];
    while (::poll(&wait, 1, 5000) > 0 && ::recv(fd, sink, sizeof sink, 0) > 0) {
    }
  }

  std::string reply_;
  int port_ = 0;
  SocketFd listener_;
  std::thread thread_;
};

// A port on 127.0.0.1 whose listener never accepts and whose backlog is
// full: the kernel drops further connection requests, so a connect stalls.
class StalledListener {
 public:
  StalledListener() : listener_(listen_on_loopback(0, port_)) {
    // Connects until one does not complete at once: the queue is then full.
    for (int i = 0; i < 64; ++i) {
      SocketFd filler(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      const sockaddr_in address = loopback_address(port_);
      ::connect(filler.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
      pollfd wait{filler.get(), POLLOUT, 0};
      const bool connected = ::poll(&wait, 1, 200) > 0;
      fillers_.push_back(std::move(filler));
      if (!connected) {
        full_ = true;
        return;
      }
    }
  }

  [[nodiscard]] bool full() const { return full_; }
  [[nodiscard]] std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  int port_ = 0;
  SocketFd listener_;
  std::vector<SocketFd> fillers_;
  bool full_ = false;
};

}  // namespace tarrow
