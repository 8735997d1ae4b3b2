#pragma once

// The bench's text output: one line per round as it ends, then a table of
// min/median/max per figure for each launcher screen and the bare window, and
// the launcher/bare ratios.

#include <string>
#include <string_view>
#include <vector>

#include "round.hpp"

namespace tarrow::bench {

// The rounds of one program on one screen: "bare", or the launcher on a screen.
struct ScreenRounds {
  std::string name;
  std::vector<RoundResult> rounds;
};

struct BenchRounds {
  ScreenRounds bare_window{"bare", {}};
  std::vector<ScreenRounds> launcher;
};

void print_round(std::string_view name, int round, const RoundResult& result);
// One table per launcher screen against the bare window.
void print_summary(const BenchRounds& rounds);

}  // namespace tarrow::bench
