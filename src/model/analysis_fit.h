// Fitting the model to the assembled analysis set, for ESTIMATE and LR.
#pragma once

#include "estimation/fit_types.h"
#include "session/command_error.h"

namespace pellucida {

struct Session;

// Fits the model to session.analysis from the starting values in
// result.coefficients. The group that leads within each stratum is the one
// under which the analysis was assembled.
void fitAnalysis(Session& session, FitResult& result, bool quiet, bool printIterations);

// The error that a fit's status calls for, or success.
Outcome fitOutcome(FitStatus status);

}  // namespace pellucida
