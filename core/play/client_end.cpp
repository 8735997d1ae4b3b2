#include "core/play/client_end.hpp"

namespace tarrow {

ClientEnd client_end_of(const std::expected<int, ProcessFailure>& exit_code, std::chrono::steady_clock::duration ran,
                        TicketOutcomeKind outcome, std::chrono::seconds closed_at_start_within) {
  if (!exit_code) return ClientEnd::StoppedWithError;
  // Whole seconds: 29.9 s is still within 30.
  const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(ran);
  if (*exit_code == 2 && whole_seconds < closed_at_start_within) return ClientEnd::ClosedAtStart;
  if (*exit_code == 0 && outcome == TicketOutcomeKind::NotAsked) return ClientEnd::EndedWithoutTicket;
  if (*exit_code == 0) return ClientEnd::Ended;
  return ClientEnd::StoppedWithError;
}

std::string_view client_end_log_line(ClientEnd end) {
  switch (end) {
    case ClientEnd::StoppedWithError: return "play: the client stopped with an error";
    case ClientEnd::ClosedAtStart: return "play: the client refused how it was started";
    case ClientEnd::EndedWithoutTicket: return "play: the client ended without a ticket";
    case ClientEnd::Ended: return "play: the client ended";
  }
  return {};
}

}  // namespace tarrow
