// Maximises the exact conditional log-likelihood by Newton-Raphson iteration.
#pragma once

#include <array>
#include <span>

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

// The same two under other limits (the extended ones), for a model of any
// size: result.coefficients holds the starting values (missing ones are 0)
// and grows to the model's size, as does the covariance.
void NewtonRaphsonFit(const FitInput& input, const FitLimits& limits, ExtendedFitResult& result,
                      OutputUnit& progress);
double conditionalLogLikelihood(const FitInput& input, const FitLimits& limits, std::span<const double> coefficients);

}  // namespace pellucida
