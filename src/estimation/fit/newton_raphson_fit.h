// Maximises the exact conditional log-likelihood by Newton-Raphson iteration.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "estimation/fit_types.h"

namespace pellucida {

// Fits from the starting values in result.coefficients (replaced by the
// estimates) and fills the rest of `result`, whose storage must have room
// for the model's terms; `progress`, when given, hears of each iteration.
// One loop serves every FitOptions: each iteration evaluates the
// (penalised) log-likelihood, the score and the information (with Firth's
// penalty the third moments too), halves a step that does not climb when
// asked to, and steps by the inverse information of the fitted terms times
// the score, penalised under Firth (docs/firth.md). Without halving,
// penalty or held terms it is the documented computation to the bit, but
// for the strata whose values lie so far from zero beside their spread
// that they are measured from their first record (kFarFromZeroRatio of
// likelihood/likelihood_shell.h).
void NewtonRaphsonFit(const FitInput& input, FitResult& result, FitProgress* progress = nullptr);

// The bytes that a fit of `input` takes beside its data and its FitResult,
// from the sizes its storage is made with: its working values, and the
// sums over its strata (StrataBlocks::bytesFor).
std::uint64_t fitWorkspaceBytes(const FitInput& input);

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
