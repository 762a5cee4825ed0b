// Totals that the likelihood's tests and benchmarks add strata into: room
// for a model of up to kMaxTerms terms, whatever its size.
#pragma once

#include <array>

#include "estimation/likelihood/likelihood_shell.h"
#include "program_limits.h"

namespace pellucida {

struct LikelihoodTotals {
  double logLikelihood = 0.0;
  std::array<double, kMaxTerms> score{};
  PackedSymmetricMatrix information{kMaxTerms};

  LikelihoodTotalsView view() { return {logLikelihood, score, information.entries}; }
};

}  // namespace pellucida
