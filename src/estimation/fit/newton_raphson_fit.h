// Maximises the exact conditional log-likelihood by Newton-Raphson iteration.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "estimation/fit_types.h"

namespace pellucida {

// Where an iteration that took its step stands: its number (from 1), the
// convergence criterion of its step, whether that meets the tolerance, the
// coefficients after the step, and how often the step before it was halved
// to climb.
struct FitIteration {
  std::int32_t number = 0;
  double criterion = 0.0;
  bool meetsTolerance = false;
  std::span<const double> coefficients;
  std::int32_t halvings = 0;
};

// Told of every iteration that took its step, so that the caller can show
// the fit's progress; the fit itself prints nothing.
class FitProgress {
 public:
  virtual ~FitProgress() = default;
  virtual void iterated(const FitIteration& iteration) = 0;
  // Told now and then during iteration `iteration` how many of the strata
  // have been added, so that a long fit can show that it is at work.
  virtual void working(std::int32_t iteration, std::int32_t strataDone, std::int32_t strataTotal) {
    static_cast<void>(iteration);
    static_cast<void>(strataDone);
    static_cast<void>(strataTotal);
  }
  // Told now and then during iteration `iteration`, while stratum `stratum`
  // (from 1, of strataTotal) of recordCount records is taken in, how many of
  // its records are: a stratum of a million records can take minutes.
  virtual void workingWithin(std::int32_t iteration, std::int32_t stratum, std::int32_t strataTotal,
                             std::int32_t records, std::int32_t recordCount) {
    static_cast<void>(iteration);
    static_cast<void>(stratum);
    static_cast<void>(strataTotal);
    static_cast<void>(records);
    static_cast<void>(recordCount);
  }
};

// Fits from the starting values in result.coefficients (replaced by the
// estimates) and fills the rest of `result`, whose storage must have room
// for the model's terms; `progress`, when given, hears of each iteration.
// One loop serves every FitOptions: each iteration evaluates the
// (penalised) log-likelihood, the score and the information (with Firth's
// penalty the third moments too), halves a step that does not climb when
// asked to, and steps by the inverse information of the fitted terms times
// the score, penalised under Firth (docs/firth.md). Without halving,
// penalty or held terms it is the documented computation to the bit.
void NewtonRaphsonFit(const FitInput& input, FitResult& result, FitProgress* progress = nullptr);

// The conditional log-likelihood at `coefficients` (one for each term), by
// the computation of every iteration of the fit. Not a number when the
// strata or the terms do not fit the records or the limits.
double conditionalLogLikelihood(const FitInput& input, std::span<const double> coefficients);

struct FitWorkspace;

// The same at many coefficient vectors of one input, whose strata are
// located and examined once; the penalised log-likelihood under Firth's
// penalty (input.options.penalty).
class LikelihoodEvaluator {
 public:
  explicit LikelihoodEvaluator(const FitInput& input);
  ~LikelihoodEvaluator();
  LikelihoodEvaluator(const LikelihoodEvaluator&) = delete;
  LikelihoodEvaluator& operator=(const LikelihoodEvaluator&) = delete;

  double logLikelihood(std::span<const double> coefficients);

 private:
  const FitInput& input_;
  std::unique_ptr<FitWorkspace> places_;
  bool fits_ = false;
};

}  // namespace pellucida
