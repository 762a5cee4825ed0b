// Visits every set of m positions out of 1..n, each new set differing from
// the one before by one position that enters and one that leaves (Chase's
// sequence, CACM Algorithm 382), so that sums over a set can be kept up to
// date with one addition and one subtraction per step.
#pragma once

#include <array>
#include <cstdint>

#include "program_limits.h"

namespace pellucida {

struct CombinationStep {
  std::int32_t in = 0;   // position that joins the set
  std::int32_t out = 0;  // position that leaves it
};

class CombinationGenerator {
 public:
  // The first set is positions n - m + 1..n. Requires 0 <= m <= n <= kMaxStratumSize.
  void start(std::int32_t n, std::int32_t m);
  // Moves to the next set; false once every set has been visited.
  bool next(CombinationStep& step);

 private:
  // state_[q] > 0 marks position q as a member; state_[0] and state_[n + 1]
  // are sentinels.
  std::array<std::int32_t, kGeneratorStateSize> state_{};
};

}  // namespace pellucida
