// Visits every set of m positions out of 1..n, each new set differing from
// the one before by one position that enters and one that leaves (Chase's
// sequence, CACM Algorithm 382), so that sums over a set can be kept up to
// date with one addition and one subtraction per step.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>

#include "program_limits.h"

namespace pellucida {

struct CombinationStep {
  std::int32_t in = 0;   // position that joins the set
  std::int32_t out = 0;  // position that leaves it
};

class CombinationGenerator {
 public:
  // The first set is positions n - m + 1..n. Requires 0 <= m <= n <= kMaxStratumSize.
  constexpr void start(std::int32_t n, std::int32_t m) {
    if (m < 0 || n < m || n > kMaxStratumSize) {
      std::abort();  // the callers check stratum sizes first
    }
    members_ = m;
    state_[0] = n + 1;
    state_[static_cast<std::size_t>(n) + 1] = -2;
    for (std::int32_t q = 1; q <= n - m; ++q) {
      state_[static_cast<std::size_t>(q)] = 0;
    }
    for (std::int32_t k = 1; k <= m; ++k) {
      state_[static_cast<std::size_t>(n - m + k)] = k;
    }
  }

  // Moves to the next set; false once every set has been visited. Every
  // index stays within 0..n + 1: with a member in the set the first scan
  // stops at one, and the others stop at the sentinel n + 1 at the latest.
  constexpr bool next(CombinationStep& step) {
    if (members_ == 0) {
      return false;  // the empty set is the only one
    }
    std::int32_t* p = state_.data();
    std::int32_t j = 0;
    do {
      ++j;
    } while (p[j] <= 0);
    if (p[j - 1] == 0) {
      for (std::int32_t i = 2; i <= j - 1; ++i) {
        p[i] = -1;
      }
      p[j] = 0;
      p[1] = 1;
      step = {1, j};
      return true;
    }
    if (j > 1) {
      p[j - 1] = 0;
    }
    do {
      ++j;
    } while (p[j] > 0);
    const std::int32_t k = j - 1;
    std::int32_t i = j;
    while (p[i] == 0) {
      p[i] = -1;
      ++i;
    }
    if (p[i] == -1) {
      p[i] = p[k];
      p[k] = -1;
      step = {i, k};
      return true;
    }
    if (i == p[0]) {
      return false;
    }
    p[j] = p[i];
    p[i] = 0;
    step = {j, i};
    return true;
  }

 private:
  // state_[q] > 0 marks position q as a member; state_[0] and state_[n + 1]
  // are sentinels.
  std::array<std::int32_t, kGeneratorStateSize> state_{};
  std::int32_t members_ = 0;
};

// An exchange of two records of a stratum (from 0, the first record being
// 0): position q of the generator stands for record n - q.
struct RecordExchange {
  std::uint8_t entering = 0;
  std::uint8_t leaving = 0;
};

// The generator's steps for one stratum shape, worked out once for every
// shape when the program is compiled, so that a visit of the sets does no
// bookkeeping of its own. The steps name their exchange by its place in
// `exchanges`, the distinct exchanges of the sequence in order of first
// use, so that what an exchange adds to the sums can be formed once.
struct ExchangeSequence {
  const RecordExchange* exchanges = nullptr;
  std::int32_t exchangeCount = 0;
  const std::uint8_t* steps = nullptr;
  std::int32_t count = 0;  // C(n, m) - 1: the sets after the first
  // steps[count] exists too: it exchanges the first record for itself,
  // so that a loop may take one step after the last set without a test.
};

// The most sets a stratum of kMaxStratumSize records has: C(n, n / 2).
inline constexpr std::int32_t kMaxSetsPerStratum = [] {
  std::int32_t count = 1;
  for (std::int32_t i = 1; i <= kMaxStratumSize / 2; ++i) {
    count = count * (kMaxStratumSize - kMaxStratumSize / 2 + i) / i;
  }
  return count;
}();

// The steps for n records of which m form the first set, 0 <= m <= n <= kMaxStratumSize.
ExchangeSequence exchangeSequence(std::int32_t n, std::int32_t m);

}  // namespace pellucida
