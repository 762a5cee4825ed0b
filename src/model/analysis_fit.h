// Fitting the model to an assembled analysis set, and its log-likelihood.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "estimation/exact_conditional.h"
#include "estimation/fit_types.h"
#include "estimation/newton_raphson_fit.h"
#include "model/model.h"
#include "program_limits.h"

namespace pellucida {

// An assembled analysis set, the value store its rows stand in, the row
// position that each coefficient reads (termOrder[j-1] for coefficient j)
// and the limits under which it was assembled.
struct AnalysisData {
  const AnalysisSet& analysis;
  std::span<const double> valueStore;
  std::span<const std::int32_t> termOrder;
  const ProgramLimits& limits;
};

// Fits the model from the starting values in result.coefficients, which
// has room for its terms. The group that leads within each stratum is the
// one under which the analysis was assembled.
void fitAnalysis(const AnalysisData& data, double tolerance, FitResult& result, FitProgress* progress);

// The conditional log-likelihood of the analysis set at `coefficients`,
// given with the signs of the group that leads within each stratum.
double analysisLogLikelihood(const AnalysisData& data, std::span<const double> coefficients);

// LR's statistics: for each coefficient K, twice the log-likelihood at the
// fitted coefficients less that with coefficient K set to 0 and the others
// kept where the fit left them.
std::vector<double> singleTermLrStatistics(const AnalysisData& data, std::span<const double> fitted);

// EXACT's inference for the coefficients `terms` (from 1) of the analysis
// set, with the statistics of the cases whichever group leads.
ExactInference exactAnalysis(const AnalysisData& data, std::span<const std::int32_t> terms, const ExactOptions& options,
                             ExactProgress* progress);

// The bytes that the extended fit of the analysis set takes beyond the
// tables counted by analysisBytes: its working storage for the largest
// stratum beyond the enumeration's reach and its vectors of the model's
// size.
std::uint64_t fitWorkspaceBytes(const AnalysisSet& analysis);

}  // namespace pellucida
