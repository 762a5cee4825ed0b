// The strata of a benchmark's study, held as a fit reads them, and the
// fit's input of them.
#pragma once

#include <cstdint>
#include <numeric>
#include <vector>

#include "estimation/fit_types.h"

namespace pellucida {

struct Study {
  std::int32_t p = 0;
  std::vector<std::int32_t> leading;
  std::vector<std::int32_t> trailing;
  std::vector<double> rows;
  std::vector<std::int32_t> termOrder;

  // The terms in their order, once p is known.
  void orderTerms() {
    termOrder.resize(static_cast<std::size_t>(p));
    std::iota(termOrder.begin(), termOrder.end(), 1);
  }

  FitInput input(const ProgramLimits& limits = kFixedLimits, Penalty penalty = Penalty::None) const {
    FitInput in;
    in.limits = limits;
    in.stratumCount = static_cast<std::int32_t>(leading.size());
    in.leadingCount = leading;
    in.trailingCount = trailing;
    in.recordCount = static_cast<std::int32_t>(rows.size()) / p;
    in.termCount = p;
    in.rows = rows;
    in.rowWidth = p;
    in.termOrder = termOrder;
    in.tolerance = 0.0001;
    in.options.penalty = penalty;
    in.options.halveSteps = limits.extended;
    return in;
  }
};

}  // namespace pellucida
