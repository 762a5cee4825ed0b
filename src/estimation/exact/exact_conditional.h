// Exact conditional inference for single terms of a model: for each term
// asked for, the distribution of its sufficient statistic (its sum over the
// cases) given the observed sums of the model's other terms and the numbers
// of cases in each stratum, and what follows from it: two exact tests of
// coefficient 0 with their mid-P values, the conditional maximum likelihood
// or median-unbiased estimate, exact confidence limits and the odds ratio.
// Plain arrays in, numbers and a status out; nothing is printed. The
// counting and the conventions are derived in docs/exact-conditional.md.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "estimation/fit_types.h"

namespace pellucida {

// The data as the fit has them: per stratum the counts of its leading and
// trailing group, one row of rowWidth values per record, records in stratum
// order with each stratum's leading group first, and term j (from 1) at
// position termOrder[j-1] (from 1) of a row. The leading group holds the
// cases when casesLead (CASES) and the controls otherwise (CONTROLS); the
// statistics are always those of the cases.
struct ExactData {
  std::span<const std::int32_t> leadingCount;
  std::span<const std::int32_t> trailingCount;
  std::span<const double> rows;
  std::int32_t rowWidth = 0;
  std::span<const std::int32_t> termOrder;  // one entry per term of the model
  bool casesLead = true;

  std::int32_t termCount() const { return static_cast<std::int32_t>(termOrder.size()); }
};

inline ExactData exactDataOf(const FitInput& input, bool casesLead) {
  return {input.leadingCount.first(static_cast<std::size_t>(input.stratumCount)),
          input.trailingCount.first(static_cast<std::size_t>(input.stratumCount)),
          input.rows,
          input.termCount,
          input.termOrder.first(static_cast<std::size_t>(input.termCount)),
          casesLead};
}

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

// The inference for the terms `terms` (coefficient numbers, from 1), each
// conditioned on the observed sums of all the model's other terms and on
// the numbers of cases of the strata. Every term of the model must be
// whole-valued in the strata that have both cases and controls (the others
// take no part). Refusals come before any long work: the data are checked
// and the states of every term's counting are bounded first. With more
// than one thread and more than one term, the terms are counted on up to
// options.threads threads, a term starting only while its planned bytes
// and those of the terms being counted fit within the ceiling together
// (alone it always fits); each term's numbers are those of its counting
// alone, so the results are the same to the bit for any number of threads.
// `progress` is told only on the calling thread.
ExactInference exactConditionalInference(const ExactData& data, std::span<const std::int32_t> terms,
                                         const ExactOptions& options, ExactProgress* progress = nullptr);

// What follows from a conditional distribution, its values increasing:
// the tests, the estimate, the limits at `level` percent and the odds
// ratios. `observed` must be one of the values. Fills the fields of
// `result` after `maximum`.
void inferFromDistribution(std::span<const ConditionalCount> distribution, std::int64_t observed, double level,
                           ExactTermResult& result);

}  // namespace pellucida
