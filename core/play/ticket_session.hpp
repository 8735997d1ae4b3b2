#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/shell/files.hpp"
#include "core/shell/process.hpp"

namespace tarrow {

class PlayState;

// What the play task hands a started client's ticket thread: the process and
// the launcher's two pipe ends. The thread owns them from then on.
struct ClientHandover {
  std::unique_ptr<ChildProcess> process;
  UniqueFd from_client;  // the launcher's read end of the client-to-launcher pipe
  UniqueFd to_client;    // the launcher's write end of the launcher-to-client pipe
};

// A one-message channel from the play task to the ticket thread. Dropping
// the sender without a message ends the receiver's wait with none.
class HandoverSender;
class HandoverReceiver;
[[nodiscard]] std::pair<HandoverSender, HandoverReceiver> make_handover_channel();

namespace handover_detail {
struct Slot {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<ClientHandover> handover;
  bool closed = false;
};
}  // namespace handover_detail

class HandoverSender {
 public:
  HandoverSender(HandoverSender&&) noexcept = default;
  HandoverSender& operator=(HandoverSender&&) noexcept = default;
  HandoverSender(const HandoverSender&) = delete;
  HandoverSender& operator=(const HandoverSender&) = delete;
  ~HandoverSender() { close(); }

  void send(ClientHandover handover) {
    if (!slot_) return;
    {
      const std::lock_guard lock(slot_->mutex);
      slot_->handover = std::move(handover);
      slot_->closed = true;
    }
    slot_->changed.notify_all();
    slot_.reset();
  }

 private:
  friend std::pair<HandoverSender, HandoverReceiver> make_handover_channel();
  explicit HandoverSender(std::shared_ptr<handover_detail::Slot> slot) : slot_(std::move(slot)) {}
  void close() {
    if (!slot_) return;
    {
      const std::lock_guard lock(slot_->mutex);
      slot_->closed = true;
    }
    slot_->changed.notify_all();
    slot_.reset();
  }
  std::shared_ptr<handover_detail::Slot> slot_;
};

class HandoverReceiver {
 public:
  // Waits without a limit; none when the sender was dropped without a message.
  [[nodiscard]] std::optional<ClientHandover> receive() {
    std::unique_lock lock(slot_->mutex);
    slot_->changed.wait(lock, [&] { return slot_->closed; });
    return std::exchange(slot_->handover, std::nullopt);
  }

 private:
  friend std::pair<HandoverSender, HandoverReceiver> make_handover_channel();
  explicit HandoverReceiver(std::shared_ptr<handover_detail::Slot> slot) : slot_(std::move(slot)) {}
  std::shared_ptr<handover_detail::Slot> slot_;
};

inline std::pair<HandoverSender, HandoverReceiver> make_handover_channel() {
  auto slot = std::make_shared<handover_detail::Slot>();
  return {HandoverSender(slot), HandoverReceiver(slot)};
}

// The ticket thread's body: from the client's start to its end.
void run_ticket_session(HandoverReceiver receiver, std::string server, std::shared_ptr<PlayState> play);

}  // namespace tarrow
