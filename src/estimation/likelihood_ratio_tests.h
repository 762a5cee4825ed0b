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

// The test of coefficient `term` (from 0) of `fitted`, a converged fit of
// `input` under the same options (none held).
TermTest testTerm(const FitInput& input, const FitResult& fitted, std::int32_t term);

// The tests of every coefficient in turn.
std::vector<TermTest> testTerms(const FitInput& input, const FitResult& fitted);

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
// limits have the signs of the fit's coefficients.
std::vector<ProfileInterval> profileLimits(const FitInput& input, const FitResult& fitted, double confidenceLevel);

}  // namespace pellucida
