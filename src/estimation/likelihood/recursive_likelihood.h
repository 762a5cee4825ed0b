// One stratum's contribution to the exact conditional log-likelihood, its
// score vector and its information matrix, for strata of any size: a
// recursion over the stratum's records instead of a visit of its sets.
#pragma once

#include <cstdint>
#include <span>

#include "estimation/lane_values.h"
#include "estimation/likelihood/likelihood_shell.h"

namespace pellucida {

// The recursion's working storage. It grows to the largest stratum and
// model it has served and is kept between strata, so that a fit allocates
// only while it meets larger strata than before.
class RecursionWorkspace {
 public:
  // Room for `setSize` + 1 partial sums of a model of p terms, for one
  // stratum or for strata side by side, with their third moments too when
  // asked for.
  void reserve(std::int32_t setSize, std::int32_t p, bool thirdMoments = false);
  // The bytes that reserve() takes for them.
  static std::uint64_t bytesFor(std::int32_t setSize, std::int32_t p, bool thirdMoments = false);

  // Per set size r, in a row for each quantity: S(r) as mantissa and power
  // of two, then the p means and p(p+1)/2 packed covariances of the set sums.
  // Each starts on a cache line (lanes::LineAlignedVector).
  lanes::LineAlignedVector<double> cells;
  lanes::LineAlignedVector<double> shares;   // per size, for two records: the shares with and without the record
  lanes::LineAlignedVector<double> values;   // the records' values prepared ahead, p each, per stratum
  lanes::LineAlignedVector<double> weights;  // and their weights' mantissas, then their powers of two
};

// Adds the contributions of the strata in their order, the same quantities
// as ConditionalLikelihood and for any number of records and terms: with w_k
// the weight of record k, the sum over all sets of r records of the first
// k records obeys S(k, r) = S(k-1, r) + w_k S(k-1, r-1). Each S is carried
// as a mantissa and a power of two, with the mean and the covariance of the
// set sums among its sets (the first and second derivatives of ln S), so
// that no weight or sum leaves the range of doubles and no covariance is
// formed as a difference of large numbers (docs/recursion.md). The sets are
// those of the smaller group (the complement of the observed set when the
// leading group is the larger), so that the cost is records x min(leading,
// trailing) x p^2. Values are measured from the stratum's first record, so
// that a term with one value throughout the stratum adds exactly nothing. A
// linear predictor that is not a number, or too large for any meaning
// (beyond 10^15, and less for larger sets), makes the stratum add
// not-a-number. Consecutive strata of one shape are taken side by side,
// which is faster, to the same bits as one at a time. `progress`, when
// given, hears of every kRecordsBetweenReports records taken in within a
// stratum. Where `totals` has room for the third moments, each stratum's
// third central moments of its set sums are added too, merged as its means
// and covariances are (docs/recursion.md), one stratum at a time. Requires
// the records inside `data` and room for the terms in `totals` (a
// violation aborts).
void RecursiveLikelihood(std::span<const double> coefficients, std::span<const StratumExtent> strata,
                         const StrataData& data, RecursionWorkspace& workspace, LikelihoodTotalsView totals,
                         RecordsProgress* progress = nullptr);

}  // namespace pellucida
