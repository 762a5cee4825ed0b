// Likelihood-ratio tests of single coefficients and profile likelihood
// limits, from fits with one coefficient held at a value and the others
// refitted. With Firth's penalty (input.options.penalty) both are the
// penalised ones of the published method: the restricted maximum keeps the
// penalty of all the model's terms, 1/2 ln det I evaluated at the
// restricted coefficients; it is not a Firth fit of the smaller model.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "estimation/fit_types.h"

namespace pellucida {

// A test of one coefficient being 0, 1 df: twice the (penalised)
// log-likelihood of the fit less its maximum with that coefficient held at
// 0. Without a penalty this is the refit of the model without the term (R's
// anova of two fits); for a model of one term the smaller model is the
// empty one. `status` is the refit's: the statistic and its P are not
// numbers unless it is Converged.
struct TermTest {
  double statistic = std::numeric_limits<double>::quiet_NaN();
  double pValue = std::numeric_limits<double>::quiet_NaN();
  FitStatus status = FitStatus::Converged;
};

// The chi-square quantile of 1 df at `confidenceLevel` percent, to the
// rounding of doubles: the fall of twice the log-likelihood at a profile
// limit.
double chiSquareQuantileOneDf(double confidenceLevel);

// Whether `logLikelihood` lies above the (penalised) log-likelihood
// `maximum` of a fit by more than the rounding of restricted fits.
bool aboveMaximum(double logLikelihood, double maximum);

// What the tests and the limits found that says the fit stopped at a lower
// local maximum (Firth's penalised likelihood can have several). The
// highest restricted maximum above the fit's own, if any: a fit of the
// whole model started from it climbs past the fit's. And the restricted
// maxima at each limit found: far along a coefficient they can lie on the
// slope of a higher maximum that no restricted fit reached, and a fit of
// the whole model from them may climb there.
struct HigherMaximum {
  double logLikelihood = -std::numeric_limits<double>::infinity();
  std::vector<double> coefficients;                // empty when none was higher
  std::vector<std::vector<double>> atLimits;       // with the fit's signs

  // Keeps `restricted` if it is converged and higher than both the fit's
  // `maximum` (beyond rounding) and any kept before.
  void offer(const FitResult& restricted, double maximum);
  // The higher of this and `other`, and the maxima at the limits of both.
  void merge(const HigherMaximum& other);
};

// The test of coefficient `term` (from 0) of `fitted`, a converged fit of
// `input` under the same options (none held).
TermTest testTerm(const FitInput& input, const FitResult& fitted, std::int32_t term,
                  HigherMaximum* higher = nullptr);

// The tests of every coefficient in turn; what was found above the fit's
// maximum in `higher`, when given.
std::vector<TermTest> testTerms(const FitInput& input, const FitResult& fitted, HigherMaximum* higher = nullptr);

// One side of a profile likelihood interval: Found, with its value; Open
// when the (penalised) profile does not fall to the limit's level however
// far the coefficient goes (out to 2^40 standard errors), the value then
// infinite on that side; RefitFailed when a restricted fit on the way did
// not converge, the value then not a number.
enum class LimitStatus : std::int32_t {
  Found = 0,
  Open = 1,
  RefitFailed = 2,
};

struct ProfileLimit {
  double value = std::numeric_limits<double>::quiet_NaN();
  LimitStatus status = LimitStatus::Found;
};

struct ProfileInterval {
  ProfileLimit lower;
  ProfileLimit upper;
};

// The profile (penalised) likelihood limits of each coefficient of
// `fitted` (a converged fit of `input`) at `confidenceLevel` percent: the
// values b of the coefficient at which twice the fit's (penalised)
// log-likelihood less its maximum with the coefficient held at b equals
// the chi-square quantile of one degree of freedom at that level. Each side
// is bracketed by steps out from the estimate that double, from one
// standard error, and closed by the Illinois variant of the false
// position; the maximum at each b is the highest of restricted fits from
// several starts (docs/firth.md), and a closed bracket whose outer end
// turns out to be above the level on a higher mode is searched beyond. The
// limits have the signs of the fit's coefficients. What was found above the
// fit's maximum on the way goes to `higher`, when given.
std::vector<ProfileInterval> profileLimits(const FitInput& input, const FitResult& fitted, double confidenceLevel,
                                           HigherMaximum* higher = nullptr);

}  // namespace pellucida
