#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/shell/files.hpp"

namespace tarrow {

// The most the launcher reads of a client's request line.
inline constexpr std::size_t kTicketRequestBytes = 64;

// The client's line: at most 64 bytes, up to and including the first line
// feed; shorter when the client closes its end first or a read fails.
[[nodiscard]] std::string read_client_line(const UniqueFd& from_client);

// Whether the line, without ASCII white space at either end, is "ticket".
[[nodiscard]] bool is_ticket_request(std::string_view line);

}  // namespace tarrow
