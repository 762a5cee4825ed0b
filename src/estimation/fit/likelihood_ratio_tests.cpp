#include "estimation/fit/likelihood_ratio_tests.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "estimation/fit/newton_raphson_fit.h"
#include "estimation/likelihood/strata_blocks.h"
#include "estimation/work_team.h"
#include "report/probability_functions.h"

namespace pellucida {
namespace {

// Runs task(input, index) for every index 0..count - 1, computations that
// depend on their index alone (the refits of the terms, one each): for data
// beyond the fixed limits on up to input.limits.threads threads, each given
// a copy of `input` whose fits sum their strata on one thread (the same
// bits as on many), else in turn on the calling thread with `input` itself.
// An exception of a task is thrown here.
void forEachIndependent(const FitInput& input, std::int32_t count,
                        const std::function<void(const FitInput&, std::int32_t)>& task) {
  const std::int32_t threads = beyondFixedLimits(input) ? std::min(input.limits.threads, count) : 1;
  const std::unique_ptr<WorkTeam> team = threads > 1 ? startWorkTeam(threads) : nullptr;
  if (team == nullptr) {
    for (std::int32_t index = 0; index < count; ++index) task(input, index);
    return;
  }
  FitInput single = input;
  single.limits.threads = 1;
  team->run(count, [&](std::int32_t, std::int32_t index) { task(single, index); },
            [](std::span<const std::uint8_t>) {});
}

// Restricted fits converge tighter than the criterion a report asks for,
// so that the profile is smooth where its root is looked for
// (docs/firth.md, "Restricted fits", derives the tests and the limits and
// names the constants below).
constexpr double kRestrictedTolerance = 1.0e-9;

// Whether a restricted fit holds term k (from 0) of `fitted` at 0 besides
// the term it tests: under Firth's penalty, a term that the fit left out
// with a zero pivot. The penalised tests and limits are of a coefficient
// of that fit, whose left-out terms stay at 0; let free when another is
// held, an aliased term would take its place (X2 = X1 with X1 held at 0),
// and the test and the profile would see no change at all. Without a
// penalty the test is that of the model without the term, in which its
// aliases may stand in for it.
bool heldAtZero(const FitInput& input, const FitResult& fitted, std::size_t k) {
  return input.options.penalty == Penalty::Firth && k < fitted.pivots.size() &&
         fitted.pivots[k] != PivotJudgement::Fitted;
}

// Fits of `input` with one coefficient held at a value, the others
// refitted from given starting values; steps are always halved where they
// do not climb.
class RestrictedFits {
 public:
  RestrictedFits(const FitInput& input, const FitResult& fitted, std::int32_t term)
      : input_(input), held_(static_cast<std::size_t>(std::max(input.termCount, 0)), 0) {
    for (std::size_t k = 0; k < held_.size(); ++k) held_[k] = heldAtZero(input, fitted, k) ? 2 : 0;
    held_[static_cast<std::size_t>(term)] = 1;
    input_.options.held = held_;
    input_.options.halveSteps = true;
    input_.tolerance = std::min(input.tolerance, kRestrictedTolerance);
    term_ = term;
  }

  // The fit with the coefficient at `value`, from `start`, the terms held
  // at zero there.
  FitResult fit(std::span<const double> start, double value) const {
    FitResult result(input_.termCount);
    std::copy_n(start.begin(), input_.termCount, result.coefficients.begin());
    for (std::size_t k = 0; k < held_.size(); ++k) {
      if (held_[k] == 2) result.coefficients[k] = 0.0;
    }
    result.coefficients[static_cast<std::size_t>(term_)] = value;
    NewtonRaphsonFit(input_, result);
    return result;
  }

 private:
  FitInput input_;
  std::vector<std::uint8_t> held_;
  std::int32_t term_ = 0;
};

// The restricted maxima at two held values, the nearer one last: where
// the profile came from, for a start along its tangent.
struct ProfilePath {
  double previousValue = 0.0;
  std::vector<double> previous;  // empty until two points are known
  double lastValue = 0.0;
  std::vector<double> last;

  void add(double value, std::span<const double> coefficients) {
    previousValue = lastValue;
    previous = std::move(last);
    lastValue = value;
    last.assign(coefficients.begin(), coefficients.end());
  }
  // The line through the two points at `value`; empty before there are
  // two, and far beyond them, where a line says little.
  std::vector<double> extrapolated(double value) const {
    constexpr double kFarthest = 4.0;  // in steps between the two points
    if (previous.empty() || lastValue == previousValue) return {};
    const double t = (value - lastValue) / (lastValue - previousValue);
    if (!(std::abs(t) <= kFarthest)) return {};
    std::vector<double> line(last.size());
    for (std::size_t j = 0; j < last.size(); ++j) line[j] = last[j] + t * (last[j] - previous[j]);
    return line;
  }
};

// The profile at `value`: the highest of the restricted maxima from the
// point of the profile nearest inside, from the line through it and the
// one before, from the one found last beyond it (`beyond`, when there is
// one), from the estimate and from the free coefficients at zero; a fit
// that did not converge when none did. With one coefficient held, the
// penalised likelihood of the others can have several modes, which change
// places as the held value moves (combined's X1 with X2 held at 14: near
// 1.5 and near 24): a search that only followed the one it started on
// would close on the wrong one, and a start from which the climb fails may
// have neighbours from which it does not.
FitResult profileAt(const RestrictedFits& fits, const FitResult& fitted, const ProfilePath& path,
                    std::span<const double> beyond, double value, HigherMaximum& higher) {
  const std::vector<double> line = path.extrapolated(value);
  const std::vector<double> zero(fitted.coefficients.size(), 0.0);
  const std::span<const double> starts[] = {path.last, line, beyond, fitted.coefficients, zero};
  FitResult best = fits.fit(path.last, value);
  for (std::size_t s = 1; s < std::size(starts); ++s) {
    const std::span<const double> start = starts[s];
    if (start.empty()) continue;
    // A start given before gives the same fit.
    const auto same = [&](std::span<const double> other) {
      return other.size() == start.size() && std::equal(start.begin(), start.end(), other.begin());
    };
    if (std::any_of(starts, starts + s, same)) continue;
    FitResult from = fits.fit(start, value);
    if (from.status != FitStatus::Converged) continue;
    if (best.status != FitStatus::Converged || from.logLikelihood > best.logLikelihood) best = std::move(from);
  }
  higher.offer(best, fitted.logLikelihood);
  return best;
}

// One side of the interval of coefficient `term`: the value where the
// profile (penalised) log-likelihood falls to `level`, on the side of
// `direction` (+1 or -1).
ProfileLimit profileSide(const RestrictedFits& fits, const FitResult& fitted, std::int32_t term, double level,
                         double direction, HigherMaximum& higher) {
  const auto k = static_cast<std::size_t>(term);
  const double estimate = fitted.coefficients[k];
  const double variance = fitted.covariance(term + 1, term + 1);
  const double unit = std::isfinite(variance) && variance > 0.0 ? std::sqrt(variance) : std::max(1.0, std::abs(estimate));
  // g(b) = the profile at b less the level: positive at the estimate.
  ProfilePath path;
  path.add(estimate, fitted.coefficients);
  std::vector<double> beyond;   // the restricted maximum at `outside`
  std::vector<double> atLimit;  // and at `next`
  double inside = estimate;
  double gInside = fitted.logLikelihood - level;
  double outside = estimate;
  double gOutside = gInside;
  double next = inside;
  constexpr std::int32_t kMostDoublings = 40;
  // A closed bracket is checked at its outer end from the maximum at its
  // inner one: a higher mode there, above the level by more than the
  // restricted fits' rounding, means the profile was read on a lower mode,
  // and the search goes on outward from there.
  constexpr std::int32_t kMostRounds = 8;
  constexpr double kHigherMode = 1.0e-6;
  std::int32_t doubling = 0;
  for (std::int32_t round = 0; round < kMostRounds; ++round) {
    bool bracketed = false;
    for (; doubling <= kMostDoublings && !bracketed; ++doubling) {
      outside = estimate + direction * unit * std::ldexp(1.0, doubling);
      if (direction * (outside - inside) <= 0.0) continue;
      const FitResult at = profileAt(fits, fitted, path, {}, outside, higher);
      if (at.status != FitStatus::Converged) return {std::nan(""), LimitStatus::RefitFailed};
      gOutside = at.logLikelihood - level;
      if (gOutside < 0.0) {
        bracketed = true;
        beyond.assign(at.coefficients.begin(), at.coefficients.end());
      } else {
        inside = outside;
        gInside = gOutside;
        path.add(inside, at.coefficients);
      }
    }
    if (!bracketed) return {direction * std::numeric_limits<double>::infinity(), LimitStatus::Open};
    // Illinois: the false position, with the value at an end that is kept
    // twice in a row halved, so that both ends close in, to kLimitClosure
    // of the limit.
    constexpr std::int32_t kMostSteps = 100;
    constexpr double kLimitClosure = 1.0e-10;
    std::int32_t lastKept = 0;  // +1 outside, -1 inside
    for (std::int32_t i = 0; i < kMostSteps; ++i) {
      next = (inside * gOutside - outside * gInside) / (gOutside - gInside);
      if (!(std::min(inside, outside) < next && next < std::max(inside, outside))) next = 0.5 * (inside + outside);
      const FitResult at = profileAt(fits, fitted, path, beyond, next, higher);
      if (at.status != FitStatus::Converged) return {std::nan(""), LimitStatus::RefitFailed};
      atLimit.assign(at.coefficients.begin(), at.coefficients.end());
      const double g = at.logLikelihood - level;
      if (g >= 0.0) {
        inside = next;
        gInside = g;
        path.add(inside, at.coefficients);
        if (lastKept == 1) gOutside = 0.5 * gOutside;
        lastKept = 1;
      } else {
        outside = next;
        gOutside = g;
        beyond.assign(at.coefficients.begin(), at.coefficients.end());
        if (lastKept == -1) gInside = 0.5 * gInside;
        lastKept = -1;
      }
      if (g == 0.0 || std::abs(outside - inside) <= kLimitClosure * std::max(1.0, std::abs(next))) break;
    }
    const FitResult check = fits.fit(path.last, outside);
    higher.offer(check, fitted.logLikelihood);
    if (check.status != FitStatus::Converged || check.logLikelihood - level <= kHigherMode) break;
    inside = outside;
    gInside = check.logLikelihood - level;
    path.add(inside, check.coefficients);
    beyond.clear();
  }
  if (!atLimit.empty()) higher.atLimits.push_back(std::move(atLimit));
  return {next, LimitStatus::Found};
}

}  // namespace

double chiSquareQuantileOneDf(double confidenceLevel) {
  // The square of the normal quantile of half the remaining probability.
  // The report's quantile is good to about 1E-8, which moves the last
  // printed digit of some limits; Newton's method on the normal tail takes
  // it to the rounding of doubles.
  const double tail = (1.0 - confidenceLevel / 100.0) / 2.0;
  std::int32_t fault = 0;
  double z = -normalQuantile(tail, fault);
  if (fault != 0 || !(z > 0.0)) return z * z;
  const double kRootTwo = std::sqrt(2.0);
  const double kRootTwoPi = std::sqrt(2.0 * std::acos(-1.0));
  for (int i = 0; i < 3; ++i) {
    const double above = 0.5 * std::erfc(z / kRootTwo);
    const double density = std::exp(-0.5 * z * z) / kRootTwoPi;
    z += (above - tail) / density;
  }
  return z * z;
}

bool aboveMaximum(double logLikelihood, double maximum) {
  // Restricted fits converge tighter than any report asks: a restricted
  // maximum above the fit's by more than this is a higher mode.
  constexpr double kRelativeRounding = 1.0e-9;
  return logLikelihood - maximum > kRelativeRounding * (1.0 + std::abs(maximum));
}

void HigherMaximum::offer(const FitResult& restricted, double maximum) {
  if (restricted.status != FitStatus::Converged) return;
  const double l = restricted.logLikelihood;
  if (!aboveMaximum(l, maximum) || !(l > logLikelihood)) return;
  logLikelihood = l;
  coefficients.assign(restricted.coefficients.begin(), restricted.coefficients.end());
}

void HigherMaximum::merge(const HigherMaximum& other) {
  atLimits.insert(atLimits.end(), other.atLimits.begin(), other.atLimits.end());
  if (!other.coefficients.empty() && other.logLikelihood > logLikelihood) {
    logLikelihood = other.logLikelihood;
    coefficients = other.coefficients;
  }
}

TermTest testTerm(const FitInput& input, const FitResult& fitted, std::int32_t term, HigherMaximum* higher) {
  const RestrictedFits fits(input, fitted, term);
  const FitResult restricted = fits.fit(fitted.coefficients, 0.0);
  if (higher != nullptr) higher->offer(restricted, fitted.logLikelihood);
  TermTest test;
  test.status = restricted.status;
  if (restricted.status == FitStatus::Converged) {
    test.statistic = 2.0 * (fitted.logLikelihood - restricted.logLikelihood);
    test.pValue = chiSquareTail(std::max(test.statistic, 0.0), 1);
  }
  return test;
}

std::vector<TermTest> testTerms(const FitInput& input, const FitResult& fitted, HigherMaximum* higher) {
  const auto p = static_cast<std::size_t>(std::max(input.termCount, 0));
  std::vector<TermTest> tests(p);
  // One for each test, as the tests may run side by side.
  std::vector<HigherMaximum> found(p);
  forEachIndependent(input, input.termCount, [&](const FitInput& refitted, std::int32_t term) {
    const auto k = static_cast<std::size_t>(term);
    tests[k] = testTerm(refitted, fitted, term, &found[k]);
  });
  if (higher != nullptr) {
    for (const HigherMaximum& f : found) higher->merge(f);
  }
  return tests;
}

std::vector<ProfileInterval> profileLimits(const FitInput& input, const FitResult& fitted, double confidenceLevel,
                                           HigherMaximum* higher) {
  // The (penalised) log-likelihood at a limit: half the chi-square
  // quantile below the maximum.
  const double level = fitted.logLikelihood - 0.5 * chiSquareQuantileOneDf(confidenceLevel);
  std::vector<ProfileInterval> limits(static_cast<std::size_t>(std::max(input.termCount, 0)));
  std::vector<HigherMaximum> found(2 * limits.size());
  // Each side of each interval on its own.
  forEachIndependent(input, 2 * input.termCount, [&](const FitInput& refitted, std::int32_t side) {
    const std::int32_t term = side / 2;
    // A term left out with a zero pivot has no limits: the report shows
    // dots for it, as for its standard error.
    if (heldAtZero(refitted, fitted, static_cast<std::size_t>(term))) return;
    const RestrictedFits fits(refitted, fitted, term);
    ProfileInterval& interval = limits[static_cast<std::size_t>(term)];
    (side % 2 == 0 ? interval.lower : interval.upper) =
        profileSide(fits, fitted, term, level, side % 2 == 0 ? -1.0 : 1.0, found[static_cast<std::size_t>(side)]);
  });
  if (higher != nullptr) {
    for (const HigherMaximum& f : found) higher->merge(f);
  }
  return limits;
}

}  // namespace pellucida
