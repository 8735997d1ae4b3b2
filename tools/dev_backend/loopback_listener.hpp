#pragma once

#include <httplib.h>

#include <string>
#include <string_view>
#include <thread>

namespace tarrow::dev {

// Serves one httplib::Server on 127.0.0.1 from a thread of its own: the
// shared lifecycle of the development backend's stand-in services.
class LoopbackListener {
 public:
  explicit LoopbackListener(httplib::Server& server) : server_(server) {}
  ~LoopbackListener() { stop(); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // Listens on `port`, or on a free one for 0; false when it can't.
  [[nodiscard]] bool start(int port);
  void stop();

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string url(std::string_view path) const;

 private:
  httplib::Server& server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace tarrow::dev
