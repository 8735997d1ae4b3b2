// The launcher API's ticket answer, and what any status with any body means.
// The input's first two bytes choose the status.
#include "core/play/ticket_exchange.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const long status = 100 + (static_cast<long>(data[0]) << 8 | data[1]) % 600;
  const std::string body(tarrow::fuzz::as_text(data + 2, size - 2));
  const auto issued = tarrow::read_issued(body);
  const auto outcome = tarrow::ticket_outcome_of(status, body);
  if (outcome.kind == tarrow::TicketOutcomeKind::Ticket) {
    tarrow::fuzz::require(issued && *issued == outcome.ticket, "a ticket comes only from an issued answer");
  }
  // The answer line the client gets is one line of JSON.
  if (const auto line = tarrow::ticket_answer_line(outcome)) {
    tarrow::fuzz::require(!line->empty() && line->back() == '\n', "the answer ends its line");
    tarrow::fuzz::require(line->find('\n') == line->size() - 1, "the answer is one line");
  }
  return 0;
}
