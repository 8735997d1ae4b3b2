#include "core/play/ticket_pipe.hpp"

#include <array>
#include <span>

namespace tarrow {
namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

std::string read_client_line(const UniqueFd& from_client) {
  std::array<char, kTicketRequestBytes> buffer{};
  std::size_t have = 0;
  while (have < buffer.size()) {
    const auto count = read_some(from_client, std::span(buffer).subspan(have), "ticket pipe");
    if (!count || *count == 0) break;
    const std::string_view fresh(buffer.data() + have, *count);
    if (const auto feed = fresh.find('\n'); feed != std::string_view::npos) {
      return {buffer.data(), have + feed + 1};
    }
    have += *count;
  }
  return {buffer.data(), have};
}

bool is_ticket_request(std::string_view line) {
  while (!line.empty() && is_ascii_space(line.front())) line.remove_prefix(1);
  while (!line.empty() && is_ascii_space(line.back())) line.remove_suffix(1);
  return line == "ticket";
}

}  // namespace tarrow
