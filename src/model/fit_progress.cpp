#include "model/fit_progress.h"

namespace pellucida {

void FitProgressLines::printHeader(double tolerance) {
  static const LineLayout kHeader(
      R"layout((/, " Convergence criterion = ", "MAX ABS((Bi[K]-Bi[K-1])/Bi[K])", /, " Iterations continue until ", "convergence criterion <=", F8.6, /))layout");
  writeLines(destination_, kHeader, {tolerance});
}

void FitProgressLines::iterated(const FitIteration& iteration) {
  static const LineLayout kStepLine(R"((15X, " Step", I3, "   Convergence criterion =", F10.6))");
  static const LineLayout kCoefficientLine(R"((5X, G14.7, 5X, G14.7, 5X, G14.7, 5X, G14.7))");
  // The first iteration's criterion measures its step against zero, not
  // against an earlier step: it is not shown.
  if (iteration.number > 1) writeLines(destination_, kStepLine, {iteration.number, iteration.criterion});
  if (iteration.meetsTolerance || !printIterations_) return;
  FormatValues values;
  for (double coefficient : iteration.coefficients) values.add(coefficient);
  writeLines(destination_, kCoefficientLine, values);
}

}  // namespace pellucida
