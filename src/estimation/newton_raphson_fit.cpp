#include "estimation/newton_raphson_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "estimation/likelihood_shell.h"
#include "estimation/packed_inverse.h"
#include "estimation/recursive_likelihood.h"

namespace pellucida {
namespace {

// Finds where each stratum starts; false when the strata or the terms do
// not fit the limits, the records and the tables they are read from.
bool locateStrata(const FitInput& input, const FitLimits& limits, std::span<std::int32_t> starts) {
  const std::int32_t p = input.termCount;
  const std::int32_t strata = input.stratumCount;
  if (p > limits.maxTerms || strata < 0 || strata > limits.maxStrata ||
      starts.size() < static_cast<std::size_t>(strata) || input.recordCount < 0 ||
      input.leadingCount.size() < static_cast<std::size_t>(strata) ||
      input.trailingCount.size() < static_cast<std::size_t>(strata)) {
    return false;
  }
  for (std::int32_t i = 0; i < strata; ++i) {
    const auto ii = static_cast<std::size_t>(i);
    const std::int32_t leading = input.leadingCount[ii];
    const std::int32_t trailing = input.trailingCount[ii];
    if (leading < 0 || trailing < 0 || leading > limits.maxStratumSize - trailing) {
      return false;
    }
  }
  std::int64_t next = 0;
  for (std::int32_t i = 0; i < strata; ++i) {
    const auto ii = static_cast<std::size_t>(i);
    if (next > input.recordCount) {
      return false;
    }
    starts[ii] = static_cast<std::int32_t>(next);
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

std::size_t packedSize(std::int32_t p) { return static_cast<std::size_t>(p) * static_cast<std::size_t>(p + 1) / 2; }

// Meeting the criterion is not enough: a fit whose steps overshot until one
// set outweighed all others in every stratum stands still with a collapsed
// information matrix, and meets it at an absurd point. Real drops below the
// start are of order 1 and more; rounding stays far below the margin.
constexpr double kLogLikelihoodMargin = 1.0e-6;

bool collapsed(double logLikelihood, double firstLogLikelihood, std::int32_t zeroPivots, std::int32_t firstZeroPivots) {
  return !std::isfinite(logLikelihood) || logLikelihood < firstLogLikelihood - kLogLikelihoodMargin ||
         zeroPivots > firstZeroPivots;
}

// Where one fit keeps its result and its working values: p entries, or
// p(p+1)/2 packed ones, each; the starts one per stratum.
struct FitPlaces {
  std::span<double> coefficients;
  std::span<double> covariance;
  double& lrStatistic;
  double& scoreStatistic;
  FitStatus& status;
  std::span<std::int32_t> starts;
  std::span<double> previous;
  std::span<double> step;
  std::span<double> work;
  LikelihoodTotalsView totals;
  RecursionWorkspace& recursion;
};

void fit(const FitInput& input, const FitLimits& limits, FitPlaces& places, FitProgress* progress) {
  std::fill(places.previous.begin(), places.previous.end(), 0.0);
  places.status = FitStatus::Converged;

  if (!locateStrata(input, limits, places.starts)) {
    places.status = FitStatus::SizeLimitExceeded;
    return;
  }

  const std::int32_t p = input.termCount;
  const std::span<double> coefficients = places.coefficients;
  const std::span<double> previous = places.previous;
  const std::span<double> step = places.step;
  const LikelihoodTotalsView& totals = places.totals;
  double firstLogLikelihood = 0.0;
  std::int32_t firstZeroPivots = 0;

  for (std::int32_t k = 1;; ++k) {
    if (k > kMaxIterations) {
      places.status = FitStatus::IterationLimit;
      return;
    }
    addAllStrata(input, places.starts, coefficients, totals, places.recursion, progress, k);

    const PackedInverseOutcome inversion =
        invertSymmetricPacked(totals.information, p, places.covariance, places.work);
    if (inversion.fault != 0) {
      places.status = FitStatus::FactorisationFailed;
      return;
    }
    if (k == 1) {
      firstLogLikelihood = totals.logLikelihood;
      firstZeroPivots = inversion.rankDeficiency;
    }
    // A zero pivot leaves a zero row and column, and so a zero step: the
    // rank deficiency itself is not needed.
    const std::span<const double> c = places.covariance;
    for (std::int32_t a = 1; a <= p; ++a) {
      double delta = 0.0;
      for (std::int32_t col = 1; col <= p; ++col) {
        const double entry = col <= a ? c[PackedSymmetricMatrix::index(a, col)] : c[PackedSymmetricMatrix::index(col, a)];
        delta = delta + totals.score[static_cast<std::size_t>(col - 1)] * entry;
      }
      step[static_cast<std::size_t>(a - 1)] = delta;
    }
    for (std::int32_t a = 0; a < p; ++a) {
      const auto aa = static_cast<std::size_t>(a);
      coefficients[aa] = coefficients[aa] + step[aa];
    }
    if (k == 1) {
      double score = 0.0;
      for (std::int32_t a = 0; a < p; ++a) {
        const auto aa = static_cast<std::size_t>(a);
        score = score + step[aa] * totals.score[aa];
      }
      places.scoreStatistic = score;
    }
    const double rise = totals.logLikelihood - firstLogLikelihood;

    // A coefficient that is not a number, or infinite, makes the criterion
    // not a number, which never meets the tolerance: such a fit ends at the
    // iteration limit instead of looking converged.
    double criterion = 0.0;
    for (std::int32_t a = 0; a < p; ++a) {
      const auto aa = static_cast<std::size_t>(a);
      const double value = coefficients[aa];
      if (value != 0.0) {
        const double change = std::abs((value - previous[aa]) / value);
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
        places.status = FitStatus::Collapsed;
        return;
      }
      places.lrStatistic = 2.0 * rise;
      places.status = FitStatus::Converged;
      return;
    }
    std::copy_n(coefficients.begin(), p, previous.begin());
  }
}

// The model's size as the storage must take it: at least 0 terms.
std::int32_t storedTerms(const FitInput& input) { return std::max(input.termCount, 0); }

}  // namespace

double conditionalLogLikelihood(const FitInput& input, const std::array<double, kMaxTerms>& coefficients) {
  std::array<std::int32_t, kMaxStrata> starts{};
  if (!locateStrata(input, kFixedFitLimits, starts)) {
    return std::nan("");
  }
  LikelihoodTotals totals;
  RecursionWorkspace unused;
  addAllStrata(input, starts, coefficients, totals.view(), unused);
  return totals.logLikelihood;
}

double conditionalLogLikelihood(const FitInput& input, const FitLimits& limits, std::span<const double> coefficients) {
  const std::int32_t p = storedTerms(input);
  std::vector<std::int32_t> starts(static_cast<std::size_t>(std::max(input.stratumCount, 0)));
  if (coefficients.size() < static_cast<std::size_t>(p) || !locateStrata(input, limits, starts)) {
    return std::nan("");
  }
  double logLikelihood = 0.0;
  std::vector<double> score(static_cast<std::size_t>(p));
  std::vector<double> information(packedSize(p));
  RecursionWorkspace recursion;
  addAllStrata(input, starts, coefficients, {logLikelihood, score, information}, recursion);
  return logLikelihood;
}

void NewtonRaphsonFit(const FitInput& input, FitResult& result, FitProgress* progress) {
  std::array<std::int32_t, kMaxStrata> starts{};
  std::array<double, kMaxTerms> previous{};
  std::array<double, kMaxTerms> step{};
  std::array<double, kMaxTerms> work{};
  LikelihoodTotals totals;
  RecursionWorkspace unused;  // strata beyond the enumeration's reach are refused first
  FitPlaces places{result.coefficients, result.covariance.entries, result.lrStatistic, result.scoreStatistic,
                   result.status,       starts,                      previous,           step,
                   work,                totals.view(),               unused};
  fit(input, kFixedFitLimits, places, progress);
}

void NewtonRaphsonFit(const FitInput& input, const FitLimits& limits, ExtendedFitResult& result,
                      FitProgress* progress) {
  const auto p = static_cast<std::size_t>(storedTerms(input));
  result.coefficients.resize(std::max(result.coefficients.size(), p), 0.0);
  result.covariance.resize(std::max(result.covariance.size(), packedSize(static_cast<std::int32_t>(p))));
  std::vector<std::int32_t> starts(static_cast<std::size_t>(std::max(input.stratumCount, 0)));
  std::vector<double> previous(p);
  std::vector<double> step(p);
  std::vector<double> work(p);
  double logLikelihood = 0.0;
  std::vector<double> score(p);
  std::vector<double> information(packedSize(static_cast<std::int32_t>(p)));
  RecursionWorkspace recursion;
  FitPlaces places{result.coefficients,
                   result.covariance,
                   result.lrStatistic,
                   result.scoreStatistic,
                   result.status,
                   starts,
                   previous,
                   step,
                   work,
                   {logLikelihood, score, information},
                   recursion};
  fit(input, limits, places, progress);
}

}  // namespace pellucida
