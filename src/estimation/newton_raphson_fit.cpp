#include "estimation/newton_raphson_fit.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "estimation/likelihood_shell.h"
#include "estimation/packed_inverse.h"
#include "estimation/recursive_likelihood.h"

namespace pellucida {
namespace {

// Finds where each stratum starts; false when the strata or the terms do
// not fit the limits, the records and the tables they are read from.
bool locateStrata(const FitInput& input, std::span<std::int32_t> starts) {
  const ProgramLimits& limits = input.limits;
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

std::size_t packedSize(std::int32_t p) { return PackedSymmetricMatrix::packedEntries(p); }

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

// The fit's working values, sized once before it starts: one start per
// stratum, p entries or p(p+1)/2 packed ones for the rest.
struct FitWorkspace {
  explicit FitWorkspace(const FitInput& input)
      : p(static_cast<std::size_t>(std::max(input.termCount, 0))),
        starts(static_cast<std::size_t>(std::max(input.stratumCount, 0))),
        findings(starts.size()),
        previous(p),
        step(p),
        work(p),
        score(p),
        information(packedSize(input.termCount)) {}

  LikelihoodTotalsView totals() { return {logLikelihood, score, information}; }
  StrataPlan plan() const {
    return {starts, examined ? std::span<const std::uint64_t>(findings) : std::span<const std::uint64_t>()};
  }

  // Locates the strata and examines their values, once before the fit's
  // iterations; false when they do not fit (locateStrata).
  bool prepare(const FitInput& input) {
    if (!locateStrata(input, starts)) return false;
    examined = input.termCount > 0;
    if (examined) examineStrata(input, starts, findings);
    return true;
  }

  std::size_t p;
  std::vector<std::int32_t> starts;
  std::vector<std::uint64_t> findings;
  bool examined = false;
  std::vector<double> previous;
  std::vector<double> step;
  std::vector<double> work;
  double logLikelihood = 0.0;
  std::vector<double> score;
  std::vector<double> information;
  RecursionWorkspace recursion;
};

double conditionalLogLikelihood(const FitInput& input, std::span<const double> coefficients) {
  return LikelihoodEvaluator(input).logLikelihood(coefficients);
}

LikelihoodEvaluator::LikelihoodEvaluator(const FitInput& input)
    : input_(input), places_(std::make_unique<FitWorkspace>(input)) {
  fits_ = places_->prepare(input);
}

LikelihoodEvaluator::~LikelihoodEvaluator() = default;

double LikelihoodEvaluator::logLikelihood(std::span<const double> coefficients) {
  if (!fits_ || coefficients.size() < places_->p) {
    return std::nan("");
  }
  addAllStrata(input_, places_->plan(), coefficients, places_->totals(), places_->recursion);
  return places_->logLikelihood;
}

void NewtonRaphsonFit(const FitInput& input, FitResult& result, FitProgress* progress) {
  result.status = FitStatus::Converged;
  if (input.termCount > result.room()) {
    result.status = FitStatus::SizeLimitExceeded;
    return;
  }
  FitWorkspace places(input);
  if (!places.prepare(input)) {
    result.status = FitStatus::SizeLimitExceeded;
    return;
  }

  const std::int32_t p = input.termCount;
  const std::span<double> coefficients = result.coefficients;
  const std::span<double> previous = places.previous;
  const std::span<double> step = places.step;
  const LikelihoodTotalsView totals = places.totals();
  double firstLogLikelihood = 0.0;
  std::int32_t firstZeroPivots = 0;

  for (std::int32_t k = 1;; ++k) {
    if (k > kMaxIterations) {
      result.status = FitStatus::IterationLimit;
      return;
    }
    addAllStrata(input, places.plan(), coefficients, totals, places.recursion, progress, k);

    const PackedInverseOutcome inversion =
        invertSymmetricPacked(totals.information, p, result.covariance.entries, places.work);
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
    const std::span<const double> c = result.covariance.entries;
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
      result.scoreStatistic = score;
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
        result.status = FitStatus::Collapsed;
        return;
      }
      result.lrStatistic = 2.0 * rise;
      result.status = FitStatus::Converged;
      return;
    }
    std::copy_n(coefficients.begin(), p, previous.begin());
  }
}

}  // namespace pellucida
