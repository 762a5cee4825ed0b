// What EXACT's computations share and return: the options and the progress
// of an inference, its results, and the counts that the counting holds.
// Below every file of exact/, so that their headers include each other in
// one direction only: the inference (exact_conditional) the counting
// (exact_distribution), and the counting the stores of its counts
// (exact_count_stores).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace pellucida {

struct ExactOptions {
  double level = 95.0;               // percent: the limits invert two one-sided tests at (100 - level)/2 percent each
  std::uint64_t memoryCeiling = 0;   // bytes that the counting may take, of all the terms counted at once
  std::int32_t threads = 1;          // terms that may be counted at once, each on a thread of its own
};

// Told now and then while a distribution is counted: the term asked for
// (its place in the list, from 1) and how many of the strata that take part
// in its counting have been multiplied in.
class ExactProgress {
 public:
  virtual ~ExactProgress() = default;
  virtual void working(std::int32_t request, std::int32_t strataDone, std::int32_t strataTotal) = 0;
};

// A count of case sets, mantissa x 2^exponent: counts below 2^53 are exact
// whole numbers, larger ones carry 53 bits, none overflows.
struct ScaledCount {
  double mantissa = 0.0;
  std::int64_t exponent = 0;

  double value() const { return std::ldexp(mantissa, static_cast<int>(exponent)); }  // infinite beyond a double
  double logValue() const { return std::log(mantissa) + static_cast<double>(exponent) * 0.69314718055994530942; }
};

// One value of the statistic and the number of ways of choosing the cases
// of the strata that give it with the other terms' observed sums. Strata
// whose every choice gives the same sums count once, so that the counts of
// matched pairs are those of their discordant pairs.
struct ConditionalCount {
  std::int64_t statistic = 0;
  ScaledCount count;
};

// A two-sided exact P value and its mid-P.
struct ExactTest {
  double pValue = 1.0;
  double midP = 0.5;
};

enum class ExactEstimateKind : std::int32_t {
  None = 0,                          // the distribution has a single point
  ConditionalMaximumLikelihood = 1,  // the observed statistic is inside its range
  MedianUnbiased = 2,                // it is at an end of its range, where the maximum is infinite
};

struct ExactTermResult {
  static constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();

  std::int32_t term = 0;        // the coefficient number, from 1
  std::int64_t observed = 0;    // the sum of the term over the cases of the strata with controls
  std::int64_t minimum = 0;     // the range of its conditional distribution
  std::int64_t maximum = 0;
  std::vector<ConditionalCount> distribution;  // the values with a count, increasing
  ExactTest probabilityTest;
  ExactTest scoreTest;
  ExactEstimateKind kind = ExactEstimateKind::None;
  // Not numbers when kind is None; a limit at the edge of the range is
  // infinite (the lower one -inf, the upper +inf), its odds ratio 0 or +inf.
  double estimate = kNotANumber;
  double lowerLimit = kNotANumber;
  double upperLimit = kNotANumber;
  double oddsRatio = kNotANumber;
  double oddsRatioLower = kNotANumber;
  double oddsRatioUpper = kNotANumber;
  std::uint64_t peakStates = 0;  // the most states the counting held at once
};

enum class ExactStatus : std::int32_t {
  Computed = 0,
  DataMismatch = 1,         // the strata's counts, the rows, the term order and the terms asked for do not fit together
  TermNotInteger = 2,       // `term` has a value that is not a whole number
  TermTooLarge = 3,         // `term` has a whole value of magnitude 2^31 or more
  TooManyStates = 4,        // counting `term` needs `states` states, `bytes` bytes beyond the ceiling
};

struct ExactInference {
  ExactStatus status = ExactStatus::Computed;
  std::int32_t term = 0;       // the term that a refusal names, from 1
  std::uint64_t states = 0;    // TooManyStates: the states it would hold (saturating)
  std::uint64_t bytes = 0;     // TooManyStates: the bytes it would take (saturating)
  std::vector<ExactTermResult> results;  // one per term asked for, in their order, when Computed
};

}  // namespace pellucida

namespace pellucida::exact_counting {

// A count as mantissa x 2^(kBlockBits x block), the mantissa in
// [1, 2^kBlockBits), or 0 with the block kNoBlock: products and sums of
// counts of any size, never overflowing.
inline constexpr std::int32_t kBlockBits = 256;
inline constexpr std::int32_t kNoBlock = -(1 << 30);

struct BlockCount {
  double mantissa = 0.0;
  std::int32_t block = kNoBlock;
};


// The factor that brings the mantissa of a count `difference` blocks
// lower to those of a block: 1, 2^-256, and 0 from two blocks down, where
// the count is below 2^-256 of the other.
inline double alignment(std::int64_t difference) {
  constexpr double kFactor[3] = {1.0, 0x1.0p-256, 0.0};
  return kFactor[std::min<std::int64_t>(difference, 2)];
}

// The count `value`, and the product and the sum of two counts, each
// brought back to a mantissa in [1, 2^kBlockBits).
inline BlockCount normalised(double mantissa, std::int64_t block) {
  constexpr double kBlockScale = 0x1.0p256;
  constexpr double kBlockUnscale = 0x1.0p-256;
  static_assert(kBlockBits == 256, "the scale constants are those of 256-bit blocks");
  if (mantissa == 0.0) return {};
  while (mantissa >= kBlockScale) {
    mantissa *= kBlockUnscale;
    ++block;
  }
  while (mantissa < 1.0) {
    mantissa *= kBlockScale;
    --block;
  }
  return {mantissa, static_cast<std::int32_t>(block)};
}

inline BlockCount blockCount(double value) { return normalised(value, 0); }

inline BlockCount product(BlockCount a, BlockCount b) {
  if (a.mantissa == 0.0 || b.mantissa == 0.0) return {};
  return normalised(a.mantissa * b.mantissa, static_cast<std::int64_t>(a.block) + b.block);
}

inline BlockCount sum(BlockCount a, BlockCount b) {
  const std::int32_t block = std::max(a.block, b.block);
  return normalised(a.mantissa * alignment(block - a.block) + b.mantissa * alignment(block - b.block), block);
}

}  // namespace pellucida::exact_counting
