// One stratum's contribution to the exact conditional log-likelihood, its
// score vector and its information matrix, by visiting every set of its
// size: strata within kMaxStratumSize records.
#pragma once

#include <span>

#include "estimation/likelihood/likelihood_shell.h"

namespace pellucida {

// Adds the contributions of the strata in their order, each by visiting
// every set of its size; consecutive strata of one shape are visited
// together, which is faster, with the same result as one at a time.
// Requires coefficients.size() <= kMaxExtendedTerms, room for as many terms
// in `totals`, and every stratum within kMaxStratumSize records and inside
// `data` (a violation aborts). `findings`, when given, holds what a fit
// found of each stratum's values (examineStratum), or 0 where it has
// found nothing yet, when the stratum is examined here and its findings
// recorded; the fit gives them once it has checked the strata against the
// data: they are not checked again.
void ConditionalLikelihood(std::span<const double> coefficients, std::span<const StratumExtent> strata,
                           const StrataData& data, LikelihoodTotalsView totals, std::span<std::uint64_t> findings = {});

// Adds each stratum's third central moments of its set sums under the sets'
// weights, the derivatives of its information in the coefficients, into
// `moments` (packed as thirdMomentIndex): over its sets three times, for
// the heaviest linear predictor, for the weighted mean and for the moments
// about it, with the values measured from the first record and the weights
// relative to the heaviest set's, so that no moment is a difference of
// large numbers (docs/recursion.md, "The third moments", derives them for
// the recursion). A term of one value throughout the stratum adds exactly
// 0. Requires what ConditionalLikelihood requires.
void ConditionalThirdMoments(std::span<const double> coefficients, std::span<const StratumExtent> strata,
                             const StrataData& data, std::span<double> moments);

}  // namespace pellucida
