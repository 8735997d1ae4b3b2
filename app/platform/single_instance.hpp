#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "app/platform/handover_message.hpp"
#include "core/shell/files.hpp"
#include "core/shell/settings.hpp"

namespace tarrow {

enum class SingleInstanceError {
  no_private_folder,  // no runtime folder that only this user can reach
  path_too_long,      // the socket path does not fit a socket address
  lock_failed,
  listen_failed,
  handover_failed,  // the first copy could not be reached or did not confirm in time
};

[[nodiscard]] std::string_view describe(SingleInstanceError error);

// One copy of the launcher per application identifier and user. The first
// copy holds a lock file and listens on a Unix socket beside it, both named
// by the identifier in the user's runtime folder; a later copy hands its
// arguments and working folder over that socket and ends.
class SingleInstance {
 public:
  // Called on the listener's thread, once per hand-over.
  using OnHandover = std::function<void(SingleInstanceMessage)>;

  struct HandedOver {};
  using Claim = std::variant<std::unique_ptr<SingleInstance>, HandedOver>;

  // Becomes the first copy (listening until destroyed), or hands `mine` to the
  // first copy, waiting at most `wait`.
  [[nodiscard]] static std::expected<Claim, SingleInstanceError> claim(const std::filesystem::path& folder,
                                                                       std::string_view identifier,
                                                                       const SingleInstanceMessage& mine,
                                                                       OnHandover on_handover,
                                                                       std::chrono::milliseconds wait);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  SingleInstance() = default;
  void listen_loop();

  // Declared first so that it is closed last, after the socket file is gone.
  UniqueFd lock_fd_;
  UniqueFd listen_fd_;
  UniqueFd wake_fd_;
  std::filesystem::path socket_path_;
  OnHandover on_handover_;
  std::thread listener_;
};

// $XDG_RUNTIME_DIR when it is an absolute path to a folder of this user's
// that no one else may enter; otherwise a folder of this user's own under the
// temporary folder, made with mode 0700 and refused when someone else owns it
// or may enter it.
[[nodiscard]] std::expected<std::filesystem::path, SingleInstanceError> single_instance_folder();

// The token this copy was started with to bring a window forward:
// XDG_ACTIVATION_TOKEN (Wayland), else DESKTOP_STARTUP_ID (X11); empty when
// neither is set to a usable value.
[[nodiscard]] std::string activation_token(const Environment& environment);

// The longest a later copy waits for the first one to take its hand-over.
inline constexpr std::chrono::milliseconds kHandoverWait{5000};

}  // namespace tarrow
