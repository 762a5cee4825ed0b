// Maximises the exact conditional log-likelihood by Newton-Raphson iteration.
#pragma once

#include <array>

#include "estimation/fit_types.h"
#include "report/fixed_format.h"

namespace pellucida {

// Fits from the starting values in result.coefficients (replaced by the
// estimates) and fills the rest of `result`. Progress lines go to `progress`
// unless input.quiet.
void NewtonRaphsonFit(const FitInput& input, FitResult& result, OutputUnit& progress);

// The conditional log-likelihood at `coefficients`, by the computation of
// every iteration of the fit. Not a number when the strata or the terms do
// not fit the records.
double conditionalLogLikelihood(const FitInput& input, const std::array<double, kMaxTerms>& coefficients);

}  // namespace pellucida
