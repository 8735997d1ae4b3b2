#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string_view>

#include "core/play/ticket_exchange.hpp"
#include "core/shell/process.hpp"

namespace tarrow {

// How a started client ended, as the log tells it.
enum class ClientEnd : std::uint8_t {
  StoppedWithError,
  // Exit code 2 soon after the start: the client refused how it was started.
  ClosedAtStart,
  EndedWithoutTicket,
  Ended,
};

// The first rule that fits: no exit code (a failed wait or a signal), exit
// code 2 within `closed_at_start_within` whole seconds, exit code 0 without
// asking, exit code 0, any other code.
[[nodiscard]] ClientEnd client_end_of(const std::expected<int, ProcessFailure>& exit_code,
                                      std::chrono::steady_clock::duration ran, TicketOutcomeKind outcome,
                                      std::chrono::seconds closed_at_start_within);

[[nodiscard]] std::string_view client_end_log_line(ClientEnd end);

}  // namespace tarrow
