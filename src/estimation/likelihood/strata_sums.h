// The sum of every stratum's share of the exact conditional
// log-likelihood, its score and its information (and under Firth's penalty
// their third moments) at given coefficients: each run of strata handed to
// the computation that takes it, the enumeration of the sets
// (enumerated_likelihood) within its reach and the recursion over the
// records (recursive_likelihood) beyond, in the strata's order.
#pragma once

#include <cstdint>
#include <span>

#include "estimation/fit_types.h"
#include "estimation/likelihood/likelihood_shell.h"
#include "estimation/likelihood/recursive_likelihood.h"

namespace pellucida {

// Where the strata of a fit start, and what was found of each stratum's
// values, which the first computation of the fit records as it meets them
// (nothing when `findings` is empty).
struct StrataPlan {
  std::span<const std::int32_t> starts;
  std::span<std::uint64_t> findings;
};

// Clears `totals` and adds every stratum's share at `coefficients` (the
// first input.termCount of them): strata within the enumeration's reach by
// visiting their sets, larger ones by the recursion over their records.
// `plan` locates the strata (starts[i] is the first record of stratum i)
// with what was found of their values. `progress`, when given, hears of the
// strata done in iteration `iteration`, and within a stratum of more than
// kRecordsBetweenReports records of the records taken in.
void addAllStrata(const FitInput& input, const StrataPlan& plan, std::span<const double> coefficients,
                  LikelihoodTotalsView totals, RecursionWorkspace& recursion, FitProgress* progress = nullptr,
                  std::int32_t iteration = 0);

// The same for strata first..last - 1 alone, their shares added into
// `totals` as they stand (nothing cleared), in the same order.
void addStrata(const FitInput& input, const StrataPlan& plan, std::span<const double> coefficients,
               std::int32_t first, std::int32_t last, LikelihoodTotalsView totals, RecursionWorkspace& recursion,
               FitProgress* progress = nullptr, std::int32_t iteration = 0);

}  // namespace pellucida
