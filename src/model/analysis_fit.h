// Fitting the model to the assembled analysis set, for ESTIMATE and LR.
#pragma once

#include <array>

#include "estimation/fit_types.h"
#include "session/command_error.h"

namespace pellucida {

struct Session;

// Fits the model to session.analysis from the starting values in
// result.coefficients. The group that leads within each stratum is the one
// under which the analysis was assembled.
void fitAnalysis(Session& session, FitResult& result, bool quiet, bool printIterations);

// The conditional log-likelihood of session.analysis at `coefficients`,
// given with the signs of the group that leads within each stratum.
double analysisLogLikelihood(const Session& session, const std::array<double, kMaxTerms>& coefficients);

// The error that a fit's status calls for, or success.
Outcome fitOutcome(FitStatus status);

}  // namespace pellucida
