// The lines that show a fit's progress: before the first iteration the
// criterion and the tolerance; from the second iteration on a step line
// with its criterion; under SWITCH ON the coefficients of every iteration
// that has not converged, four to a line.
#pragma once

#include "estimation/newton_raphson_fit.h"
#include "report/fixed_format.h"

namespace pellucida {

class FitProgressLines final : public FitProgress {
 public:
  FitProgressLines(OutputUnit& destination, bool printIterations)
      : destination_(destination), printIterations_(printIterations) {}

  // The criterion and the tolerance, before the fit starts.
  void printHeader(double tolerance);
  void iterated(const FitIteration& iteration) override;

 private:
  OutputUnit& destination_;
  bool printIterations_;
};

}  // namespace pellucida
