#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/shell/http_client.hpp"

namespace tarrow {

// The longest ticket answer the launcher reads; a longer one is no answer.
inline constexpr std::uint64_t kTicketAnswerLimit = std::uint64_t{64} * 1024;

class AccessTokenSource;
class PlayState;
struct TicketEndpoint;

// What one ticket exchange ends with; every kind but `Ticket` and `NotAsked`
// is a failure the client is told about.
enum class TicketOutcomeKind : std::uint8_t {
  SignedOut = 0,
  UnknownServer = 1,
  NeedsSubscription = 2,
  Unreachable = 3,
  Unexpected = 4,
  Ticket = 5,
  NotAsked = 7,
};

struct TicketOutcome {
  TicketOutcomeKind kind = TicketOutcomeKind::NotAsked;
  // Only for `Ticket`.
  std::string ticket;
  bool operator==(const TicketOutcome&) const = default;
};

// The "ticket" of the launcher API's ticket answer, or none when the body is
// no such answer.
[[nodiscard]] std::optional<std::string> read_issued(std::string_view body);

// What the launcher API's answer means: `status` none when no answer came,
// `body` none when it broke off.
[[nodiscard]] TicketOutcome ticket_outcome_of(std::optional<long> status, const std::optional<std::string>& body);

// Asks the launcher API for a ticket for `server`, without a time limit of
// its own; `cancel` ends its request.
asio::awaitable<TicketOutcome> exchange_ticket(AccessTokenSource& tokens, const TicketEndpoint& endpoint,
                                               std::string server, std::shared_ptr<HttpCancel> cancel = nullptr);

// Runs the exchange on the launcher's run-time and blocks the calling thread
// until it ends or the exchange limit passes (then `Unreachable`, and its
// request is cancelled).
[[nodiscard]] TicketOutcome fetch_ticket(const std::shared_ptr<PlayState>& play, const std::string& server);

// The one line the client is answered with, line feed included; none for
// `NotAsked`.
[[nodiscard]] std::optional<std::string> ticket_answer_line(const TicketOutcome& outcome);
[[nodiscard]] std::string_view ticket_log_line(TicketOutcomeKind kind);

}  // namespace tarrow
