// The line a game client writes on its pipe, read through a real pipe.
#include <unistd.h>

#include "core/play/ticket_pipe.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int ends[2] = {-1, -1};
  if (::pipe(ends) != 0) return 0;
  tarrow::UniqueFd read_end(ends[0]);
  tarrow::UniqueFd write_end(ends[1]);
  // A pipe holds far more than the reader takes, so the write never blocks.
  const std::size_t sent = std::min<std::size_t>(size, 4096);
  if (sent > 0 && ::write(write_end.get(), data, sent) != static_cast<ssize_t>(sent)) return 0;
  write_end.reset();
  const std::string line = tarrow::read_client_line(read_end);
  tarrow::fuzz::require(line.size() <= tarrow::kTicketRequestBytes, "at most 64 bytes are read");
  tarrow::fuzz::require(line.find('\n') == std::string::npos || line.find('\n') == line.size() - 1,
                        "the line ends at its first line feed");
  (void)tarrow::is_ticket_request(line);
  return 0;
}
