// Fitting the model to an assembled analysis set, and its log-likelihood.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "estimation/exact/exact_conditional.h"
#include "estimation/fit/likelihood_ratio_tests.h"
#include "estimation/fit/newton_raphson_fit.h"
#include "estimation/fit_types.h"
#include "estimation/separation/separation.h"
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
// has room for its terms, with the penalty given. The group that leads
// within each stratum is the one under which the analysis was assembled.
// Under the extended limits a step that would not climb is halved.
void fitAnalysis(const AnalysisData& data, double tolerance, FitResult& result, FitProgress* progress,
                 Penalty penalty = Penalty::None);

// The conditional log-likelihood of the analysis set at `coefficients`,
// given with the signs of the group that leads within each stratum;
// penalised under Firth's penalty. At zero coefficients it is the
// log-likelihood at zero of the report.
double analysisLogLikelihood(const AnalysisData& data, std::span<const double> coefficients,
                             Penalty penalty = Penalty::None);

// LR's statistics: for each coefficient K, twice the log-likelihood at the
// fitted coefficients less that with coefficient K set to 0 and the others
// kept where the fit left them.
std::vector<double> singleTermLrStatistics(const AnalysisData& data, std::span<const double> fitted);

// DROP's rows, and under Firth the report's P values: for each coefficient
// of `fitted` (a converged fitAnalysis of the same data and penalty) the
// (penalised) likelihood-ratio test of its being 0, from the refit with it
// held at 0 (likelihood_ratio_tests.h). A refit that fails says so in its
// row's status. A restricted maximum above the fit's goes to `higher`,
// when given, with the fit's signs.
std::vector<TermTest> singleTermTests(const AnalysisData& data, double tolerance, Penalty penalty,
                                      const FitResult& fitted, HigherMaximum* higher = nullptr);

// The profile (penalised) likelihood limits of each coefficient of
// `fitted` at `confidenceLevel` percent, with the signs of the cases, as
// the report shows the coefficients: under CONTROLS the fit's limits
// exchanged and negated. A restricted maximum above the fit's goes to
// `higher`, when given, with the fit's signs.
std::vector<ProfileInterval> profileLikelihoodLimits(const AnalysisData& data, double tolerance, Penalty penalty,
                                                     const FitResult& fitted, double confidenceLevel,
                                                     HigherMaximum* higher = nullptr);

// Whether the maximum likelihood estimates of the analysis set exist
// (estimation/separation.h), and which coefficients go to infinity when
// they do not, with the signs of the cases: under CONTROLS the decision's
// signs reversed, as the report shows the coefficients.
SeparationResult analysisSeparation(const AnalysisData& data);

// EXACT's inference for the coefficients `terms` (from 1) of the analysis
// set, with the statistics of the cases whichever group leads, its limits
// at `confidenceLevel` percent: the terms counted within `memoryCeiling`
// bytes together, on as many threads at once as the limits in force give.
ExactInference exactAnalysis(const AnalysisData& data, std::span<const std::int32_t> terms, double confidenceLevel,
                             std::uint64_t memoryCeiling, ExactProgress* progress);

// The bytes that ESTIMATE's fit of the analysis set under `penalty` takes
// beyond the tables counted by analysisBytes: its result and its working
// storage (fitWorkspaceBytes of estimation/fit, on as many threads as the
// limits give); under Firth's penalty, the larger of that and what the
// restricted refits of its tests and limits take, one at a time, beside
// its result.
std::uint64_t fitBytes(const AnalysisData& data, Penalty penalty = Penalty::None);

}  // namespace pellucida
