#pragma once

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/lists/records.hpp"

namespace tarrow {

// Why a fetch got no usable answer.
enum class ListProblem {
  unreachable,      // no response, 429 or 5xx
  sign_in_refused,  // 401 or 403
  unexpected,       // any other status, an unreadable body, or a body that isn't an answer
};

enum class FetchOutcome {
  unreachable,
  sign_in_refused,
  unexpected,
  answered,
  // A sign-out cleared the servers state after the caller read its
  // generation; nothing was sent or the answer was dropped.
  superseded,
};

[[nodiscard]] FetchOutcome outcome_of(ListProblem problem);
[[nodiscard]] std::string_view list_problem_log_line(ListProblem problem);

// What one answer decided for one server.
struct Listed {
  ServerList list;
};
struct OldFormat {};  // signed, but without a sequence
struct Unusable {};   // signed, but not a usable list
struct Refused {};    // older than the accepted sequence, and nothing could be kept
using ListState = std::variant<Listed, OldFormat, Unusable, Refused>;

// The result of one answer, kept whole until the next answer or a sign-out.
struct ServerListing {
  std::vector<Visible> visible;
  // Ordered by the names' bytes.
  std::map<std::string, ListState> lists;
  // At least one list of the answer failed its signature or named no server.
  bool signature_refused = false;
};

}  // namespace tarrow
