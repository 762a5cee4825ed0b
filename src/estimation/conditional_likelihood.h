// One stratum's contribution to the exact conditional log-likelihood, its
// score vector and its information matrix.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "estimation/fit_types.h"
#include "program_limits.h"

namespace pellucida {

// Where the term values come from: `rows` holds one row of `rowWidth`
// values per record, and term j (from 1) of a record is at position
// termOrder[j-1] (from 1) of its row.
struct TermRows {
  std::span<const double> rows;
  std::int32_t rowWidth = 0;
  std::span<const std::int32_t> termOrder;
};

// The totals of a model of any number of terms p, in storage the caller
// owns: p score entries and the p(p+1)/2 packed entries of the information.
struct LikelihoodTotalsView {
  double& logLikelihood;
  std::span<double> score;
  std::span<double> information;
};

// The totals a fit clears at the start of an iteration and every stratum
// adds into.
struct LikelihoodTotals {
  double logLikelihood = 0.0;
  std::array<double, kMaxTerms> score{};
  PackedSymmetricMatrix information{kMaxTerms};

  LikelihoodTotalsView view() { return {logLikelihood, score, information.entries}; }
};

// The records first..first + recordCount - 1, of which the first
// leadingCount are the observed set.
struct StratumExtent {
  std::int32_t leadingCount = 0;
  std::int32_t recordCount = 0;
  std::int32_t first = 0;
};

// Adds the stratum's contribution by visiting every set of its size.
// Requires termCount <= kMaxTerms, recordCount <= kMaxStratumSize and the
// records inside `data` (the fit checks all of this first; a violation
// aborts).
void ConditionalLikelihood(std::int32_t termCount, const std::array<double, kMaxTerms>& coefficients,
                           const StratumExtent& stratum, const TermRows& data, LikelihoodTotals& totals);

// The same for a model of coefficients.size() terms, up to
// kMaxExtendedTerms; `totals` must have room for as many.
void ConditionalLikelihood(std::span<const double> coefficients, const StratumExtent& stratum, const TermRows& data,
                           LikelihoodTotalsView totals);

// Adds the contributions of the strata in their order, with the same
// result as one call for each; consecutive strata of one shape are visited
// together, which is faster. Every stratum within kMaxStratumSize records.
void ConditionalLikelihood(std::span<const double> coefficients, std::span<const StratumExtent> strata,
                           const TermRows& data, LikelihoodTotalsView totals);

// The same for two strata, the first and then the second.
void ConditionalLikelihood(std::span<const double> coefficients, const StratumExtent& first,
                           const StratumExtent& second, const TermRows& data, LikelihoodTotalsView totals);

}  // namespace pellucida
