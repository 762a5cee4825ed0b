#include "estimation/likelihood_ratio_tests.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "estimation/newton_raphson_fit.h"
#include "estimation/strata_blocks.h"
#include "report/probability_functions.h"

namespace pellucida {
namespace {

// Restricted fits converge tighter than the criterion a report asks for,
// so that the profile is smooth where its root is looked for.
constexpr double kRestrictedTolerance = 1.0e-9;

// Fits of `input` with one coefficient held at a value, the others
// refitted from given starting values; steps are always halved where they
// do not climb.
class RestrictedFits {
 public:
  RestrictedFits(const FitInput& input, std::int32_t term)
      : input_(input), held_(static_cast<std::size_t>(std::max(input.termCount, 0)), 0) {
    held_[static_cast<std::size_t>(term)] = 1;
    input_.options.held = held_;
    input_.options.halveSteps = true;
    input_.tolerance = std::min(input.tolerance, kRestrictedTolerance);
    term_ = term;
  }

  // The fit with the coefficient at `value`, from `start`.
  FitResult fit(std::span<const double> start, double value) const {
    FitResult result(input_.termCount);
    std::copy_n(start.begin(), input_.termCount, result.coefficients.begin());
    result.coefficients[static_cast<std::size_t>(term_)] = value;
    NewtonRaphsonFit(input_, result);
    return result;
  }

 private:
  FitInput input_;
  std::vector<std::uint8_t> held_;
  std::int32_t term_ = 0;
};

// The profile at `value`: the restricted maximum from `start`, the point
// of the profile nearest, or from the estimate, whichever is higher. Along
// a separated direction the penalised likelihood of the other terms can
// have two modes, one near the estimate and one far out (combined's X1
// with X2 held at 14: near 1.5 and near 24), which change places as the
// held value moves: a search that only followed the one it started on
// would close on the wrong one.
FitResult profileAt(const RestrictedFits& fits, const FitResult& fitted, std::span<const double> start, double value) {
  FitResult near = fits.fit(start, value);
  if (std::equal(start.begin(), start.end(), fitted.coefficients.begin())) return near;
  FitResult fromEstimate = fits.fit(fitted.coefficients, value);
  if (fromEstimate.status != FitStatus::Converged) return near;
  if (near.status != FitStatus::Converged || fromEstimate.logLikelihood > near.logLikelihood) return fromEstimate;
  return near;
}

// One side of the interval of coefficient `term`: the value where the
// profile (penalised) log-likelihood falls to `level`, on the side of
// `direction` (+1 or -1).
ProfileLimit profileSide(const RestrictedFits& fits, const FitResult& fitted, std::int32_t term, double level,
                         double direction) {
  const auto k = static_cast<std::size_t>(term);
  const double estimate = fitted.coefficients[k];
  const double variance = fitted.covariance(term + 1, term + 1);
  const double unit = std::isfinite(variance) && variance > 0.0 ? std::sqrt(variance) : std::max(1.0, std::abs(estimate));
  // g(b) = the profile at b less the level: positive at the estimate.
  std::vector<double> start(fitted.coefficients.begin(), fitted.coefficients.end());
  double inside = estimate;
  double gInside = fitted.logLikelihood - level;
  double outside = estimate;
  double gOutside = gInside;
  constexpr std::int32_t kMostDoublings = 40;
  bool bracketed = false;
  for (std::int32_t i = 0; i <= kMostDoublings && !bracketed; ++i) {
    outside = estimate + direction * unit * std::ldexp(1.0, i);
    const FitResult at = profileAt(fits, fitted, start, outside);
    if (at.status != FitStatus::Converged) return {std::nan(""), LimitStatus::RefitFailed};
    gOutside = at.logLikelihood - level;
    if (gOutside < 0.0) {
      bracketed = true;
    } else {
      inside = outside;
      gInside = gOutside;
      start.assign(at.coefficients.begin(), at.coefficients.end());
    }
  }
  if (!bracketed) return {direction * std::numeric_limits<double>::infinity(), LimitStatus::Open};
  // Illinois: the false position, with the value at an end that is kept
  // twice in a row halved, so that both ends close in.
  constexpr std::int32_t kMostSteps = 100;
  std::int32_t lastKept = 0;  // +1 outside, -1 inside
  double next = inside;
  for (std::int32_t i = 0; i < kMostSteps; ++i) {
    next = (inside * gOutside - outside * gInside) / (gOutside - gInside);
    if (!(std::min(inside, outside) < next && next < std::max(inside, outside))) next = 0.5 * (inside + outside);
    const FitResult at = profileAt(fits, fitted, start, next);
    if (at.status != FitStatus::Converged) return {std::nan(""), LimitStatus::RefitFailed};
    const double g = at.logLikelihood - level;
    if (g >= 0.0) {
      inside = next;
      gInside = g;
      start.assign(at.coefficients.begin(), at.coefficients.end());
      if (lastKept == 1) gOutside = 0.5 * gOutside;
      lastKept = 1;
    } else {
      outside = next;
      gOutside = g;
      if (lastKept == -1) gInside = 0.5 * gInside;
      lastKept = -1;
    }
    if (g == 0.0 || std::abs(outside - inside) <= 1.0e-10 * std::max(1.0, std::abs(next))) break;
  }
  return {next, LimitStatus::Found};
}

}  // namespace

TermTest testTerm(const FitInput& input, const FitResult& fitted, std::int32_t term) {
  const RestrictedFits fits(input, term);
  const FitResult restricted = fits.fit(fitted.coefficients, 0.0);
  TermTest test;
  test.status = restricted.status;
  if (restricted.status == FitStatus::Converged) {
    test.statistic = 2.0 * (fitted.logLikelihood - restricted.logLikelihood);
    test.pValue = chiSquareTail(std::max(test.statistic, 0.0), 1);
  }
  return test;
}

std::vector<TermTest> testTerms(const FitInput& input, const FitResult& fitted) {
  std::vector<TermTest> tests(static_cast<std::size_t>(std::max(input.termCount, 0)));
  forEachIndependent(input, input.termCount, [&](const FitInput& refitted, std::int32_t term) {
    tests[static_cast<std::size_t>(term)] = testTerm(refitted, fitted, term);
  });
  return tests;
}

std::vector<ProfileInterval> profileLimits(const FitInput& input, const FitResult& fitted, double confidenceLevel) {
  std::int32_t fault = 0;
  const double z = normalQuantile((1.0 - confidenceLevel / 100.0) / 2.0, fault);
  // The (penalised) log-likelihood at a limit: half the chi-square
  // quantile below the maximum.
  const double level = fitted.logLikelihood - 0.5 * z * z;
  std::vector<ProfileInterval> limits(static_cast<std::size_t>(std::max(input.termCount, 0)));
  // Each side of each interval on its own.
  forEachIndependent(input, 2 * input.termCount, [&](const FitInput& refitted, std::int32_t side) {
    const std::int32_t term = side / 2;
    const RestrictedFits fits(refitted, term);
    ProfileInterval& interval = limits[static_cast<std::size_t>(term)];
    (side % 2 == 0 ? interval.lower : interval.upper) =
        profileSide(fits, fitted, term, level, side % 2 == 0 ? -1.0 : 1.0);
  });
  return limits;
}

}  // namespace pellucida
