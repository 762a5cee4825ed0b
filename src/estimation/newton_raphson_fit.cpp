#include "estimation/newton_raphson_fit.h"

#include <array>
#include <cmath>

#include "estimation/conditional_likelihood.h"
#include "estimation/packed_inverse.h"

namespace pellucida {
namespace {

using StratumStarts = std::array<std::int32_t, kMaxStrata>;

// Finds where each stratum starts; false when the strata or the terms do
// not fit the records and the tables they are read from.
bool locateStrata(const FitInput& input, StratumStarts& starts) {
  const std::int32_t p = input.termCount;
  const std::int32_t strata = input.stratumCount;
  if (p > kMaxTerms || strata < 0 || strata > kMaxStrata || input.recordCount < 0 ||
      input.leadingCount.size() < static_cast<std::size_t>(strata) ||
      input.trailingCount.size() < static_cast<std::size_t>(strata)) {
    return false;
  }
  for (std::int32_t i = 0; i < strata; ++i) {
    const auto ii = static_cast<std::size_t>(i);
    const std::int32_t leading = input.leadingCount[ii];
    const std::int32_t trailing = input.trailingCount[ii];
    if (leading < 0 || trailing < 0 || leading + trailing > kMaxStratumSize) {
      return false;
    }
  }
  std::int32_t next = 0;
  for (std::int32_t i = 0; i < strata; ++i) {
    const auto ii = static_cast<std::size_t>(i);
    starts.at(ii) = next;
    next += input.leadingCount[ii] + input.trailingCount[ii];
  }
  if (next > input.recordCount) {
    return false;
  }
  if (p < 1) {
    return true;  // nothing is read; the inversion refuses the empty model
  }
  if (input.termOrder.size() < static_cast<std::size_t>(p) ||
      input.rows.size() < static_cast<std::size_t>(input.recordCount) * static_cast<std::size_t>(p)) {
    return false;
  }
  for (std::int32_t j = 0; j < p; ++j) {
    const std::int32_t position = input.termOrder[static_cast<std::size_t>(j)];
    if (position < 1 || position > p) {
      return false;
    }
  }
  return true;
}

// Clears `totals` and adds every stratum's contribution at `coefficients`.
void addAllStrata(const FitInput& input, const StratumStarts& starts, const std::array<double, kMaxTerms>& coefficients,
                  LikelihoodTotals& totals) {
  const TermRows data{input.rows, input.termCount, input.termOrder};
  totals = LikelihoodTotals{};
  for (std::int32_t i = 0; i < input.stratumCount; ++i) {
    const auto ii = static_cast<std::size_t>(i);
    const std::int32_t leading = input.leadingCount[ii];
    const StratumExtent stratum{leading, leading + input.trailingCount[ii], starts.at(ii)};
    ConditionalLikelihood(input.termCount, coefficients, stratum, data, totals);
  }
}

// Meeting the criterion is not enough: a fit whose steps overshot until one
// set outweighed all others in every stratum stands still with a collapsed
// information matrix, and meets it at an absurd point. Real drops below the
// start are of order 1 and more; rounding stays far below the margin.
constexpr double kLogLikelihoodMargin = 1.0e-6;

bool collapsed(double logLikelihood, double firstLogLikelihood, std::int32_t zeroPivots, std::int32_t firstZeroPivots) {
  return !std::isfinite(logLikelihood) || logLikelihood < firstLogLikelihood - kLogLikelihoodMargin ||
         zeroPivots > firstZeroPivots;
}

}  // namespace

double conditionalLogLikelihood(const FitInput& input, const std::array<double, kMaxTerms>& coefficients) {
  StratumStarts starts{};
  if (!locateStrata(input, starts)) {
    return std::nan("");
  }
  LikelihoodTotals totals;
  addAllStrata(input, starts, coefficients, totals);
  return totals.logLikelihood;
}

void NewtonRaphsonFit(const FitInput& input, FitResult& result, FitProgress* progress) {
  std::array<double, kMaxTerms> previous{};
  result.status = FitStatus::Converged;

  StratumStarts starts{};
  if (!locateStrata(input, starts)) {
    result.status = FitStatus::SizeLimitExceeded;
    return;
  }

  const std::int32_t p = input.termCount;
  auto& coefficients = result.coefficients;
  LikelihoodTotals totals;
  std::array<double, kMaxTerms> step{};
  std::array<double, kMaxTerms> work{};
  double firstLogLikelihood = 0.0;
  std::int32_t firstZeroPivots = 0;

  for (std::int32_t k = 1;; ++k) {
    if (k > kMaxIterations) {
      result.status = FitStatus::IterationLimit;
      return;
    }
    addAllStrata(input, starts, coefficients, totals);

    const PackedInverseOutcome inversion = invertSymmetricPacked(totals.information, p, result.covariance, work);
    if (inversion.fault != 0) {
      result.status = FitStatus::FactorisationFailed;
      return;
    }
    if (k == 1) {
      firstLogLikelihood = totals.logLikelihood;
      firstZeroPivots = inversion.rankDeficiency;
    }
    // A zero pivot leaves a zero row and column, and so a zero step: the
    // rank deficiency itself is not needed.
    const PackedSymmetricMatrix& c = result.covariance;
    for (std::int32_t a = 1; a <= p; ++a) {
      double delta = 0.0;
      for (std::int32_t col = 1; col <= p; ++col) {
        const double entry = col <= a ? c(a, col) : c(col, a);
        delta = delta + totals.score.at(static_cast<std::size_t>(col - 1)) * entry;
      }
      step.at(static_cast<std::size_t>(a - 1)) = delta;
    }
    for (std::int32_t a = 0; a < p; ++a) {
      const auto aa = static_cast<std::size_t>(a);
      coefficients.at(aa) = coefficients.at(aa) + step.at(aa);
    }
    if (k == 1) {
      double score = 0.0;
      for (std::int32_t a = 0; a < p; ++a) {
        const auto aa = static_cast<std::size_t>(a);
        score = score + step.at(aa) * totals.score.at(aa);
      }
      result.scoreStatistic = score;
    }
    const double rise = totals.logLikelihood - firstLogLikelihood;

    // A coefficient that is not a number, or infinite, makes the criterion
    // not a number, which never meets the tolerance: such a fit ends at the
    // iteration limit instead of looking converged.
    double criterion = 0.0;
    for (std::int32_t a = 0; a < p; ++a) {
      const auto aa = static_cast<std::size_t>(a);
      const double value = coefficients.at(aa);
      if (value != 0.0) {
        const double change = std::abs((value - previous.at(aa)) / value);
        if (std::isnan(change) || change > criterion) {
          criterion = change;
        }
      }
    }
    const bool meetsTolerance = criterion <= input.tolerance;
    if (progress != nullptr) {
      const std::span<const double> estimates(coefficients.data(), static_cast<std::size_t>(p));
      progress->iterated({k, criterion, meetsTolerance, estimates});
    }
    if (meetsTolerance) {
      if (collapsed(totals.logLikelihood, firstLogLikelihood, inversion.rankDeficiency, firstZeroPivots)) {
        result.status = FitStatus::Collapsed;
        return;
      }
      result.lrStatistic = 2.0 * rise;
      result.status = FitStatus::Converged;
      return;
    }
    previous = coefficients;
  }
}

}  // namespace pellucida
