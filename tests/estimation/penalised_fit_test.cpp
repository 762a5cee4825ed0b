// Firth's penalised conditional fit, the likelihood-ratio tests of single
// terms and the profile limits, against reference numbers made once with R
// (reference/firth/make_reference.R: brglm2 for pairs, another optimiser
// of the penalised likelihood for sets of several cases, survival's exact
// fits for the tests without a penalty); and the third moments of the set
// sums, from both computations, against a direct enumeration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "estimation/fit/likelihood_ratio_tests.h"
#include "estimation/fit/newton_raphson_fit.h"
#include "estimation/likelihood/enumerated_likelihood.h"
#include "estimation/likelihood/recursive_likelihood.h"
#include "likelihood_totals.h"
#include "matched_data.h"

namespace pellucida {
namespace {

using testing_support::MatchedData;
using testing_support::Records;

const ProgramLimits kExtended = extendedLimits(1ULL << 30);

std::string firthPath(const std::string& name) { return testing_support::referencePath("firth/" + name); }

const std::map<std::string, std::vector<double>>& reference() {
  static const auto values = testing_support::readReferenceValues(firthPath("reference.txt"));
  return values;
}

const std::vector<double>& numbers(const std::string& key) {
  static const std::vector<double> kNone;
  const auto found = reference().find(key);
  EXPECT_NE(found, reference().end()) << key;
  return found == reference().end() ? kNone : found->second;
}

// A data set of reference/firth with the first `terms` of X1, X2, X3.
MatchedData firthData(const std::string& name, int terms) {
  const MatchedData all = testing_support::readMatchedCsv(firthPath(name + ".csv"));
  MatchedData data;
  data.termCount = terms;
  data.leading = all.leading;
  data.trailing = all.trailing;
  for (std::size_t r = 0; r < all.rows.size() / 3; ++r) {
    data.rows.insert(data.rows.end(), all.rows.begin() + static_cast<std::ptrdiff_t>(3 * r),
                     all.rows.begin() + static_cast<std::ptrdiff_t>(3 * r + terms));
  }
  return data;
}

FitInput firthInput(MatchedData& data, const ProgramLimits& limits = kFixedLimits) {
  FitInput input = data.input(1e-10, limits);
  input.options.penalty = Penalty::Firth;
  input.options.halveSteps = true;
  return input;
}

FitResult fitFromZero(const FitInput& input) {
  FitResult result(input.termCount);
  NewtonRaphsonFit(input, result);
  return result;
}

TEST(FirthFit, PairsAreBrglm2sFitOfTheWithinPairDifferences) {
  // For 1:1 pairs the conditional likelihood is the logistic likelihood of
  // the differences without intercept, every response 1, and so is Firth's
  // penalty; the standard errors are those of the unpenalised information
  // at the estimate. X1 separates the second set completely.
  for (const char* name : {"pairs", "separated_pairs"}) {
    SCOPED_TRACE(name);
    MatchedData data = firthData(name, 2);
    const FitResult fit = fitFromZero(firthInput(data));
    ASSERT_EQ(fit.status, FitStatus::Converged);
    const std::vector<double>& b = numbers(std::string(name) + ".brglm2_coefficients");
    const std::vector<double>& se = numbers(std::string(name) + ".brglm2_se");
    for (int j = 0; j < 2; ++j) {
      EXPECT_NEAR(fit.coefficients[j], b[j], 1e-7 * std::max(1.0, std::abs(b[j])));
      EXPECT_NEAR(std::sqrt(fit.covariance(j + 1, j + 1)), se[j], 1e-6 * se[j]);
    }
  }
}

// The penalised log-likelihood of `input` at `beta`.
double penalisedAt(const FitInput& input, std::vector<double> beta) {
  return LikelihoodEvaluator(input).logLikelihood(beta);
}

struct SetsCase {
  const char* name;
  int terms;
  bool extended;   // strata of 12 records, beyond the enumeration
  bool separated;  // the unpenalised fit has no finite maximum
};

constexpr SetsCase kSetsCases[] = {
    {"sets", 3, false, false},    {"sets12", 3, true, false},  {"complete", 2, false, true},
    {"quasi", 2, false, true},    {"combined", 2, false, true}, {"sparse", 3, false, true},
};

TEST(FirthFit, SetsOfSeveralCasesReachTheMaximumAnotherOptimiserFinds) {
  // At the estimate the penalised score is zero (central differences of
  // the penalised log-likelihood), no other optimiser's point is higher,
  // and every estimate is finite, separated data or not.
  for (const SetsCase& c : kSetsCases) {
    SCOPED_TRACE(c.name);
    MatchedData data = firthData(c.name, c.terms);
    const FitInput input = firthInput(data, c.extended ? kExtended : kFixedLimits);
    const FitResult fit = fitFromZero(input);
    ASSERT_EQ(fit.status, FitStatus::Converged);
    std::vector<double> beta(fit.coefficients.begin(), fit.coefficients.end());
    const double at = penalisedAt(input, beta);
    EXPECT_NEAR(at, fit.logLikelihood, 1e-9 * std::abs(at));
    for (int j = 0; j < c.terms; ++j) {
      EXPECT_TRUE(std::isfinite(beta[j]));
      const double h = 1e-5 * std::max(1.0, std::abs(beta[j]));
      std::vector<double> up = beta;
      std::vector<double> down = beta;
      up[j] += h;
      down[j] -= h;
      EXPECT_NEAR((penalisedAt(input, up) - penalisedAt(input, down)) / (2 * h), 0.0, 1e-6) << "term " << j + 1;
    }
    const std::vector<double>& optimum = numbers(std::string(c.name) + ".optim_coefficients");
    EXPECT_GE(at, numbers(std::string(c.name) + ".optim_penalised")[0] - 1e-9);
    for (int j = 0; j < c.terms; ++j) EXPECT_NEAR(beta[j], optimum[j], 1e-4 * std::max(1.0, std::abs(optimum[j])));
    if (c.separated) {
      // Without the penalty the likelihood rises without bound.
      FitInput plain = input;
      plain.options.penalty = Penalty::None;
      EXPECT_NE(fitFromZero(plain).status, FitStatus::Converged);
    }
  }
}

// The third central moments of a stratum's set sums by a direct visit of
// all its sets in long double.
std::vector<long double> directThirdMoments(const Records& records, int leading, const std::vector<double>& beta) {
  const int n = static_cast<int>(records.size());
  const int p = static_cast<int>(beta.size());
  std::vector<std::vector<long double>> sums;
  std::vector<long double> weights;
  for (unsigned mask = 0; mask < (1U << n); ++mask) {
    if (__builtin_popcount(mask) != leading) continue;
    std::vector<long double> s(static_cast<std::size_t>(p), 0.0L);
    long double eta = 0.0L;
    for (int r = 0; r < n; ++r) {
      if ((mask & (1U << r)) == 0) continue;
      for (int j = 0; j < p; ++j) {
        s[j] += records[r][j];
        eta += static_cast<long double>(beta[j]) * records[r][j];
      }
    }
    sums.push_back(s);
    weights.push_back(std::exp(eta));
  }
  long double total = 0.0L;
  std::vector<long double> mean(static_cast<std::size_t>(p), 0.0L);
  for (std::size_t i = 0; i < sums.size(); ++i) {
    total += weights[i];
    for (int j = 0; j < p; ++j) mean[j] += weights[i] * sums[i][j];
  }
  for (auto& m : mean) m /= total;
  std::vector<long double> moments(thirdMomentEntries(p), 0.0L);
  for (std::size_t i = 0; i < sums.size(); ++i) {
    for (int j = 1; j <= p; ++j) {
      for (int k = 1; k <= j; ++k) {
        for (int l = 1; l <= k; ++l) {
          moments[thirdMomentIndex(j, k, l)] += weights[i] / total * (sums[i][j - 1] - mean[j - 1]) *
                                                (sums[i][k - 1] - mean[k - 1]) * (sums[i][l - 1] - mean[l - 1]);
        }
      }
    }
  }
  return moments;
}

TEST(ThirdMoments, TheEnumerationAndTheRecursionGiveThoseOfEverySet) {
  // Strata from a pair to 5 of 10 records, with a term of one value (which
  // adds exactly nothing), the observed group the smaller and the larger
  // (the recursion takes the complement), at coefficients small and large.
  struct Case {
    Records records;
    int leading;
    std::vector<double> beta;
  };
  const Records ten = {{0.3, 1, 2.5, 4}, {-1.1, 0, 2.5, 1}, {0.8, 1, 2.5, 0}, {1.7, 0, 2.5, 3}, {-0.4, 1, 2.5, 2},
                       {0.2, 0, 2.5, 0},  {-2.3, 1, 2.5, 1}, {0.9, 0, 2.5, 4}, {1.4, 1, 2.5, 2},  {-0.6, 0, 2.5, 3}};
  const Case kCases[] = {
      {Records(ten.begin(), ten.begin() + 2), 1, {0.5, -0.3, 0.2, 0.1}},
      {Records(ten.begin(), ten.begin() + 4), 1, {0.5, -0.3, 0.2, 0.1}},
      {Records(ten.begin(), ten.begin() + 7), 5, {1.5, 0.7, -0.4, -0.6}},
      {ten, 5, {0.7, -0.5, 0.3, 0.25}},
      {ten, 3, {4.0, -3.0, 1.0, 2.0}},
  };
  for (const Case& c : kCases) {
    const int p = 4;
    const int n = static_cast<int>(c.records.size());
    std::vector<double> rows;
    for (const auto& record : c.records) rows.insert(rows.end(), record.begin(), record.end());
    const std::vector<std::int32_t> order = {1, 2, 3, 4};
    const StrataData data{.rows = rows, .rowWidth = p, .termOrder = order};
    const StratumExtent extent{c.leading, n, 0};
    const std::vector<long double> expected = directThirdMoments(c.records, c.leading, c.beta);

    std::vector<double> enumerated(thirdMomentEntries(p), 0.0);
    ConditionalThirdMoments(c.beta, {&extent, 1}, data, enumerated);
    LikelihoodTotals totals;
    std::vector<double> recursed(thirdMomentEntries(p), 0.0);
    RecursionWorkspace workspace;
    LikelihoodTotalsView view = totals.view();
    view.thirdMoments = recursed;
    RecursiveLikelihood(c.beta, {&extent, 1}, data, workspace, view);
    for (std::size_t e = 0; e < expected.size(); ++e) {
      SCOPED_TRACE(testing::Message() << c.leading << " of " << n << ", entry " << e);
      const double scale = 1e-12 * std::max(1.0L, std::abs(expected[e]));
      EXPECT_NEAR(enumerated[e], static_cast<double>(expected[e]), scale);
      EXPECT_NEAR(recursed[e], static_cast<double>(expected[e]), scale);
    }
    // Term 3 has one value throughout: every moment it enters is 0.
    for (int j = 1; j <= p; ++j) {
      for (int k = 1; k <= j; ++k) {
        for (int l = 1; l <= k; ++l) {
          if (j == 3 || k == 3 || l == 3) {
            EXPECT_EQ(enumerated[thirdMomentIndex(j, k, l)], 0.0);
            EXPECT_EQ(recursed[thirdMomentIndex(j, k, l)], 0.0);
          }
        }
      }
    }
  }
}

TEST(TermTests, WithoutAPenaltyTheyAreRsAnovaOfTwoFits) {
  // Each term held at 0 is the refit of the model without it; a model of
  // one term is tested against the empty one.
  MatchedData data = firthData("sets", 3);
  FitInput input = data.input(1e-10);
  const FitResult fit = fitFromZero(input);
  ASSERT_EQ(fit.status, FitStatus::Converged);
  const std::vector<TermTest> tests = testTerms(input, fit);
  const std::vector<double>& drop = numbers("sets.drop");
  ASSERT_EQ(tests.size(), 3u);
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(tests[j].status, FitStatus::Converged);
    EXPECT_NEAR(tests[j].statistic, drop[j], 1e-7);
  }

  MatchedData one;
  one.termCount = 1;
  one.leading = data.leading;
  one.trailing = data.trailing;
  for (std::size_t r = 0; r < data.rows.size() / 3; ++r) one.rows.push_back(data.rows[3 * r + 1]);
  FitInput oneInput = one.input(1e-10);
  const FitResult oneFit = fitFromZero(oneInput);
  const TermTest oneTest = testTerm(oneInput, oneFit, 0);
  EXPECT_EQ(oneTest.status, FitStatus::Converged);
  EXPECT_NEAR(oneTest.statistic, numbers("sets.one_term_drop")[0], 1e-7);
  EXPECT_NEAR(oneTest.statistic, oneFit.lrStatistic, 1e-9);
}

TEST(TermTests, UnderFirthTheyKeepThePenaltyOfTheFullModelAndTheLimitsCloseOnTheirLevel) {
  // The restricted maximum is that of l + 1/2 ln det I(all terms) with the
  // coefficient held: no other point with it at 0 is higher. At each
  // profile limit twice the fall of the penalised log-likelihood is the
  // chi-square quantile at 95 % (3.8414588...).
  MatchedData data = firthData("sets", 3);
  const FitInput input = firthInput(data);
  const FitResult fit = fitFromZero(input);
  ASSERT_EQ(fit.status, FitStatus::Converged);
  const std::vector<TermTest> tests = testTerms(input, fit);
  const std::vector<ProfileInterval> limits = profileLimits(input, fit, 95.0);
  for (int j = 0; j < 3; ++j) {
    SCOPED_TRACE(j + 1);
    ASSERT_EQ(tests[j].status, FitStatus::Converged);
    EXPECT_GT(tests[j].statistic, 0.0);
    EXPECT_NEAR(tests[j].pValue, std::erfc(std::sqrt(tests[j].statistic / 2.0)), 1e-6);
    const auto restrictedMaximum = [&](double value) {
      std::vector<std::uint8_t> held(3, 0);
      held[static_cast<std::size_t>(j)] = 1;
      FitInput restricted = input;
      restricted.options.held = held;
      FitResult result(3);
      std::copy(fit.coefficients.begin(), fit.coefficients.end(), result.coefficients.begin());
      result.coefficients[static_cast<std::size_t>(j)] = value;
      NewtonRaphsonFit(restricted, result);
      EXPECT_EQ(result.status, FitStatus::Converged);
      EXPECT_EQ(result.coefficients[static_cast<std::size_t>(j)], value);
      return result;
    };
    const FitResult atZero = restrictedMaximum(0.0);
    std::vector<double> beta(atZero.coefficients.begin(), atZero.coefficients.end());
    for (int k = 0; k < 3; ++k) {
      if (k == j) continue;
      for (double h : {-1e-3, 1e-3}) {
        std::vector<double> moved = beta;
        moved[k] += h;
        EXPECT_LE(penalisedAt(input, moved), atZero.logLikelihood + 1e-12);
      }
    }
    EXPECT_NEAR(2.0 * (fit.logLikelihood - atZero.logLikelihood), tests[j].statistic, 1e-8);
    for (const ProfileLimit& limit : {limits[j].lower, limits[j].upper}) {
      ASSERT_EQ(limit.status, LimitStatus::Found);
      EXPECT_NEAR(2.0 * (fit.logLikelihood - restrictedMaximum(limit.value).logLikelihood), 3.841458820694124, 1e-6);
    }
    EXPECT_LT(limits[j].lower.value, fit.coefficients[j]);
    EXPECT_GT(limits[j].upper.value, fit.coefficients[j]);
  }
}

// Profile limits stand where twice the fall of the (penalised)
// log-likelihood is the chi-square quantile of 1 df: R's qchisq(level, 1),
// to 17 digits, within what the level's own rounding leaves (99.9 / 100 is
// not 0.999): the normal quantile of the Wald limits, good to 1E-8, would
// move the last printed digit of some limits.
TEST(TermTests, TheProfileLevelIsTheChiSquareQuantileToTheRoundingOfDoubles) {
  const struct {
    double level;
    double quantile;
  } cases[] = {{50.0, 0.45493642311957283}, {80.0, 1.6423744151498156}, {90.0, 2.7055434540954155},
               {95.0, 3.841458820694124},    {99.0, 6.6348966010212127}, {99.9, 10.827566170662729}};
  for (const auto& c : cases) {
    EXPECT_NEAR(chiSquareQuantileOneDf(c.level), c.quantile, 1e-12 * c.quantile) << c.level;
  }
}

TEST(StepHalving, FitsWhoseStepsClimbTakeTheSameStepsToTheSameBits) {
  // The reference data of the survival package's fit, and a product term:
  // every plain step climbs, so that halving changes no bit.
  for (bool product : {false, true}) {
    MatchedData data = testing_support::referenceData(false, [&](std::int32_t, const std::vector<double>& x) {
      return product ? std::vector<double>{x[0], x[1], x[0] * x[2]} : x;
    });
    FitInput input = data.input(1e-10);
    FitResult plain(kMaxTerms);
    NewtonRaphsonFit(input, plain);
    input.options.halveSteps = true;
    FitResult halved(kMaxTerms);
    NewtonRaphsonFit(input, halved);
    ASSERT_EQ(plain.status, FitStatus::Converged);
    EXPECT_EQ(halved.status, FitStatus::Converged);
    EXPECT_EQ(halved.halvings, 0);
    EXPECT_EQ(halved.coefficients, plain.coefficients);
    EXPECT_EQ(halved.covariance.entries, plain.covariance.entries);
    EXPECT_EQ(halved.lrStatistic, plain.lrStatistic);
    EXPECT_EQ(halved.scoreStatistic, plain.scoreStatistic);
    EXPECT_EQ(halved.iterations, plain.iterations);
  }
}

TEST(StepHalving, AStepThatOvershootsIsHalvedUntilItClimbs) {
  // From a start far beyond the maximum the plain steps collapse (the fit
  // is no maximum); halved, they climb to the maximum a fit from zero finds.
  MatchedData data;
  for (const Records& stratum : std::vector<Records>{{{2.0}, {3.0}}, {{1.0}, {1.0}, {1.0}}, {{2.0}, {1.0}}, {{3.0}, {2.0}}}) {
    data.addStratum(1, stratum);
  }
  FitInput input = data.input(1e-10);
  FitResult fromZero(1);
  NewtonRaphsonFit(input, fromZero);
  ASSERT_EQ(fromZero.status, FitStatus::Converged);
  FitResult plain(1);
  plain.coefficients[0] = -10.0;
  NewtonRaphsonFit(input, plain);
  EXPECT_EQ(plain.status, FitStatus::Collapsed);
  input.options.halveSteps = true;
  FitResult halved(1);
  halved.coefficients[0] = -10.0;
  NewtonRaphsonFit(input, halved);
  EXPECT_EQ(halved.status, FitStatus::Converged);
  EXPECT_GT(halved.halvings, 0);
  EXPECT_NEAR(halved.coefficients[0], fromZero.coefficients[0], 1e-9);
}

}  // namespace
}  // namespace pellucida
