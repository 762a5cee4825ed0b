// The estimate of an assembled analysis set: everything ESTIMATE reports,
// computed in one place and returned as data. The fit from zero; under the
// extended limits the decision whether the maximum likelihood estimates
// exist, when the fit gives cause to ask; under Firth's penalty the tests
// and profile limits, and the climb to a higher maximum of the penalised
// likelihood that they may reveal (docs/firth.md), each refit that climbs
// kept with its steps; and the log-likelihoods of the report. A caller
// that wants the estimate (ESTIMATE, a benchmark, a test, a library) calls
// estimateAnalysis and gets the same numbers; fitAnalysis of
// analysis_fit.h is one fit from given starting values, which under Firth
// may stop at a lower local maximum.
//
// What a further test of the estimate needs (a joint test of several
// coefficients held at zero, say) is computed here beside the tests of
// single terms and returned in the EstimateReport; the handler only prints.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "estimation/fit/likelihood_ratio_tests.h"
#include "estimation/fit_types.h"
#include "estimation/separation/separation.h"
#include "model/analysis_fit.h"

namespace pellucida {

class ProgressNotice;

struct EstimateOptions {
  double tolerance = 0.0001;       // TOL
  double confidenceLevel = 95.0;   // LEVEL, percent
  Penalty penalty = Penalty::None;  // PENALTY
};

// How an estimate ended.
enum class EstimateEnd : std::int32_t {
  // The report follows: the fit converged, or the model has no terms (its
  // empty information has nothing to invert, and nothing to estimate).
  Reported = 0,
  // The fit failed (fit.status says how) and the data were not found
  // separated.
  FitFailed = 1,
  // Under the extended limits, by maximum likelihood: the estimates do not
  // exist, and `separation` says which coefficients go to infinity.
  Separated = 2,
  // The system refused the memory of the fit from zero.
  FitOutOfMemory = 3,
  // The system refused the memory of the tests and limits, after the
  // refits in `refits`.
  AdditionsOutOfMemory = 4,
};

// One step of a refit, kept until the refit is known to be reported.
struct RecordedStep {
  std::int32_t number = 0;
  double criterion = 0.0;
  bool meetsTolerance = false;
  std::vector<double> coefficients;

  // The step as the fit told of it.
  FitIteration iteration() const { return {number, criterion, meetsTolerance, coefficients}; }
};

// A refit of the whole model under Firth's penalty from a restricted
// maximum above the fit's own, which converged above it: its steps.
struct HigherRefit {
  std::vector<RecordedStep> steps;
};

struct EstimateReport {
  EstimateEnd end = EstimateEnd::Reported;
  // The fit reported: sized as ESTIMATE always sized it, for the largest
  // model of the fixed limits in the default mode and for the model itself
  // under the extended limits; under Firth the highest maximum found, its
  // LR and score lines those of the fit from zero.
  FitResult fit;
  SeparationResult separation;     // when Separated, with the signs of the cases
  std::vector<HigherRefit> refits;  // in the order they climbed
  // What the report adds under the extended limits (FitDetails): under
  // Firth the tests and the profile limits, with the signs of the cases;
  // and the (penalised) log-likelihoods at zero and at the estimate.
  std::vector<TermTest> tests;
  std::vector<ProfileInterval> limits;
  double logLikelihoodStart = 0.0;
  double logLikelihood = 0.0;
};

// The estimate of `data` under `options`. `progress`, when given, hears of
// the iterations of the fit from zero as they run (the refits' steps are
// returned in their place); `notice`, when given, is finished once that
// fit has ended, whatever follows it.
EstimateReport estimateAnalysis(const AnalysisData& data, const EstimateOptions& options,
                                FitProgress* progress = nullptr, ProgressNotice* notice = nullptr);

// Under the extended limits: whether the fit of `data` under `penalty`
// keeps its working storage within the memory ceiling beside the assembled
// analysis set.
bool fitFitsInMemory(const AnalysisData& data, Penalty penalty);

}  // namespace pellucida
