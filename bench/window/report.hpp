#pragma once

// The bench's text output: one line per round as it ends, then a table of
// min/median/max per figure for both programs and the launcher/bare ratios.

#include <string>
#include <vector>

#include "round.hpp"

namespace tarrow::bench {

struct SubjectRounds {
  std::vector<RoundResult> bare_window;
  std::vector<RoundResult> launcher;
};

[[nodiscard]] std::string subject_name(Subject subject);
void print_round(Subject subject, int round, const RoundResult& result);
void print_summary(const SubjectRounds& rounds);

}  // namespace tarrow::bench
