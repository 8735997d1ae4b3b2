#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/lists/records.hpp"

namespace tarrow {

// What starting a client needs from the server's current list entry.
struct PlayTarget {
  std::string server;
  std::string address;
  std::array<std::uint8_t, 32> cert_sha256{};
  bool operator==(const PlayTarget&) const = default;
};

// The numbers under which the client gets its two ticket pipe ends: the
// read end of the launcher-to-client pipe, then the write end of the
// client-to-launcher pipe. "--ticket-pipe" names them.
inline constexpr int kClientReadInChild = 3;
inline constexpr int kClientWriteInChild = 4;
inline constexpr std::string_view kTicketPipeText = "3,4";

inline constexpr std::size_t kClientStackBytes = std::size_t{2} * 1024 * 1024;
inline constexpr std::string_view kClientThreadName = "game-client";

// None unless the server is open and its digest is 64 hexadecimal digits,
// in either case.
[[nodiscard]] std::optional<PlayTarget> parse_cert_sha256(const ServerList& list);
[[nodiscard]] std::filesystem::path client_program_path(const std::filesystem::path& client_folder);
// "--server", the address, "--cert-sha256", the digest in lower case,
// "--ticket-pipe", the pipe text.
[[nodiscard]] std::vector<std::string> client_arguments(const PlayTarget& target, std::string_view pipe_text);

}  // namespace tarrow
