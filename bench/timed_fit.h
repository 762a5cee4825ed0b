// The loop every benchmark of a whole fit times: a fresh result for each
// fit, as ESTIMATE sizes one, and the last result kept for its status and
// counters.
#pragma once

#include <benchmark/benchmark.h>

#include "estimation/fit/newton_raphson_fit.h"

namespace pellucida {

inline FitResult timeFits(benchmark::State& state, const FitInput& input) {
  FitResult result;
  for (auto _ : state) {
    result = FitResult(input.termCount);
    NewtonRaphsonFit(input, result);
    benchmark::DoNotOptimize(result);
  }
  if (result.status != FitStatus::Converged) state.SkipWithError("the fit did not converge");
  return result;
}

}  // namespace pellucida
