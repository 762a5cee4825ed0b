// One stratum's contribution to the exact conditional log-likelihood, its
// score vector and its information matrix, by visiting every set of its
// size: strata within kMaxStratumSize records.
#pragma once

#include <span>

#include "estimation/likelihood_shell.h"

namespace pellucida {

// Adds the contributions of the strata in their order, each by visiting
// every set of its size; consecutive strata of one shape are visited
// together, which is faster, with the same result as one at a time.
// Requires coefficients.size() <= kMaxExtendedTerms, room for as many terms
// in `totals`, and every stratum within kMaxStratumSize records and inside
// `data` (a violation aborts). `findings`, when given, holds what a fit
// found of each stratum's values (examineStrata) once it had checked the
// strata against the data: they are not checked again.
void ConditionalLikelihood(std::span<const double> coefficients, std::span<const StratumExtent> strata,
                           const TermRows& data, LikelihoodTotalsView totals,
                           std::span<const std::uint64_t> findings = {});

}  // namespace pellucida
