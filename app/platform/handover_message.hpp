#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

// What a later copy of the launcher hands the first one over its socket.
struct SingleInstanceMessage {
  std::vector<std::string> arguments;
  std::string working_folder;
  // What the desktop gave the later copy to bring a window forward; empty
  // when it had none.
  std::string activation_token;

  bool operator==(const SingleInstanceMessage&) const = default;
};

// Far more than any startup id or activation token needs; a longer one is
// taken for none.
inline constexpr std::size_t kMaxActivationTokenBytes = 1024;

// The message's bytes on the socket.
[[nodiscard]] std::string encode_handover(const SingleInstanceMessage& message);

enum class HandoverParse { incomplete, invalid, complete };

// Reads a message from the bytes a peer has sent so far; `out` is set only
// when the message is complete.
[[nodiscard]] HandoverParse parse_handover(std::string_view bytes, SingleInstanceMessage& out);

}  // namespace tarrow
