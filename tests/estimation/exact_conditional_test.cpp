#include "estimation/exact/exact_conditional.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "estimation/exact/exact_distribution.h"
#include "estimation/fit/newton_raphson_fit.h"
#include "matched_data.h"

namespace pellucida {
namespace {

using testing_support::MatchedData;
using testing_support::Records;
using testing_support::readMatchedCsv;
using testing_support::readReferenceValues;
using testing_support::referenceData;
using testing_support::referencePath;

constexpr std::uint64_t kGigabyte = std::uint64_t{1} << 30;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct Stratum {
  Records cases;
  Records controls;
};

MatchedData matchedData(const std::vector<Stratum>& strata, bool controlsFirst) {
  MatchedData data;
  for (const Stratum& stratum : strata) {
    Records records = controlsFirst ? stratum.controls : stratum.cases;
    const Records& second = controlsFirst ? stratum.cases : stratum.controls;
    records.insert(records.end(), second.begin(), second.end());
    data.addStratum(static_cast<std::int32_t>((controlsFirst ? stratum.controls : stratum.cases).size()), records);
  }
  return data;
}

// The inference for `terms` of a model of the first `modelTerms` columns
// (all of them when 0), counted on up to `threads` threads.
ExactInference infer(MatchedData& data, bool casesLead, const std::vector<std::int32_t>& terms, double level = 95.0,
                     std::uint64_t ceiling = kGigabyte, ExactProgress* progress = nullptr, std::int32_t modelTerms = 0,
                     std::int32_t threads = 1) {
  StrataData exact = data.input(1e-4, extendedLimits(ceiling));
  exact.casesLead = casesLead;
  if (modelTerms > 0) {
    exact.termCount = modelTerms;
    exact.termOrder = exact.termOrder.first(static_cast<std::size_t>(modelTerms));
  }
  return exactConditionalInference(exact, terms, {level, ceiling, threads}, progress);
}

ExactTermResult inferOne(MatchedData& data, std::int32_t term, std::int32_t modelTerms = 0, double level = 95.0) {
  const ExactInference inference = infer(data, true, {term}, level, kGigabyte, nullptr, modelTerms);
  EXPECT_EQ(inference.status, ExactStatus::Computed);
  EXPECT_EQ(inference.results.size(), 1U);
  return inference.results.empty() ? ExactTermResult{} : inference.results.front();
}

void expectRelative(double actual, double expected, double tolerance) {
  EXPECT_NEAR(actual, expected, tolerance * std::max(1.0, std::abs(expected))) << "expected " << expected;
}

// Every way of choosing each stratum's cases among its records: per vector
// of the sums of the terms over the chosen cases, the number of ways. A
// stratum whose every choice gives the same sums counts once.
using JointCounts = std::map<std::vector<std::int64_t>, double>;

JointCounts allCaseSets(const std::vector<Stratum>& strata, std::size_t p) {
  JointCounts joint{{std::vector<std::int64_t>(p, 0), 1.0}};
  for (const Stratum& stratum : strata) {
    if (stratum.cases.empty() || stratum.controls.empty()) continue;
    Records records = stratum.cases;
    records.insert(records.end(), stratum.controls.begin(), stratum.controls.end());
    const std::size_t n = records.size();
    std::map<std::vector<std::int64_t>, double> choices;
    for (std::uint32_t mask = 0; mask < (1U << n); ++mask) {
      if (static_cast<std::size_t>(std::popcount(mask)) != stratum.cases.size()) continue;
      std::vector<std::int64_t> sums(p, 0);
      for (std::size_t r = 0; r < n; ++r) {
        if ((mask >> r & 1U) == 0) continue;
        for (std::size_t j = 0; j < p; ++j) sums[j] += static_cast<std::int64_t>(records[r][j]);
      }
      ++choices[sums];
    }
    if (choices.size() == 1) choices.begin()->second = 1.0;
    JointCounts next;
    for (const auto& [sums, ways] : choices) {
      for (const auto& [before, count] : joint) {
        std::vector<std::int64_t> after = before;
        for (std::size_t j = 0; j < p; ++j) after[j] += sums[j];
        next[after] += count * ways;
      }
    }
    joint = std::move(next);
  }
  return joint;
}

std::vector<std::int64_t> observedSums(const std::vector<Stratum>& strata, std::size_t p) {
  std::vector<std::int64_t> sums(p, 0);
  for (const Stratum& stratum : strata) {
    if (stratum.controls.empty()) continue;
    for (const auto& record : stratum.cases) {
      for (std::size_t j = 0; j < p; ++j) sums[j] += static_cast<std::int64_t>(record[j]);
    }
  }
  return sums;
}

// The distribution of term k's sum given the others' observed sums.
std::map<std::int64_t, double> conditionalCounts(const JointCounts& joint, const std::vector<std::int64_t>& observed,
                                                 std::size_t k) {
  std::map<std::int64_t, double> counts;
  for (const auto& [sums, count] : joint) {
    bool others = true;
    for (std::size_t j = 0; j < sums.size(); ++j) others = others && (j == k || sums[j] == observed[j]);
    if (others) counts[sums[k]] += count;
  }
  return counts;
}

// Small data sets whose case sets can all be visited. Terms: binary,
// ordinal, and products of binaries.
const std::vector<Stratum> kPairs = {
    {{{1, 0}}, {{0, 0}}}, {{{1, 1}}, {{0, 1}}}, {{{0, 1}}, {{1, 0}}}, {{{1, 1}}, {{1, 0}}}, {{{0, 0}}, {{0, 1}}},
    {{{1, 0}}, {{0, 1}}}, {{{0, 1}}, {{0, 0}}}, {{{1, 1}}, {{1, 1}}}, {{{1, 0}}, {{0, 0}}},
};

const std::vector<Stratum> kOneToThree = {  // an ordinal exposure 0..3 and a binary one
    {{{3, 1}}, {{0, 0}, {1, 1}, {2, 0}}}, {{{2, 0}}, {{2, 1}, {0, 0}, {0, 1}}}, {{{1, 1}}, {{1, 0}, {3, 1}, {0, 0}}},
    {{{0, 0}}, {{0, 0}, {0, 1}, {2, 0}}}, {{{3, 0}}, {{1, 0}, {1, 0}, {2, 1}}}, {{{2, 1}}, {{0, 1}, {3, 0}, {1, 1}}},
};

const std::vector<Stratum> kSeveralCases = {  // a binary, an ordinal, their product and a product of binaries
    {{{1, 2, 2, 1}, {0, 1, 0, 0}}, {{1, 0, 0, 0}, {0, 3, 0, 0}, {1, 1, 1, 1}}},
    {{{1, 0, 0, 0}, {1, 2, 2, 1}, {0, 1, 0, 0}}, {{0, 2, 0, 0}}},
    {{{0, 3, 0, 0}, {1, 1, 1, 1}}, {{1, 0, 0, 0}, {0, 0, 0, 0}}},
    {{{1, 3, 3, 1}}, {{0, 2, 0, 0}, {1, 2, 2, 0}}},
    {{{1, 1, 1, 0}, {0, 2, 0, 0}, {1, 0, 0, 0}}, {{0, 1, 0, 0}, {1, 3, 3, 1}, {1, 1, 1, 1}}},
    {{{1, 1, 1, 1}}, {{1, 1, 1, 1}, {1, 1, 1, 1}}},             // all alike: takes no part
    {{{0, 2, 0, 0}, {1, 2, 2, 0}}, {}},                           // no controls: takes no part
    {{{1, 1, 1, 0}, {0, 2, 0, 0}}, {{1, 1, 1, 0}, {1, 0, 0, 0}}},  // a record repeated across the groups
};

// Strata of 2 to 6 records with 1 to n-1 cases, from a fixed seed.
std::vector<Stratum> seededStrata() {
  std::mt19937 random(20240615U);
  std::vector<Stratum> strata;
  for (int s = 0; s < 9; ++s) {
    const std::uint32_t n = 2 + random() % 5;
    const std::uint32_t cases = 1 + random() % (n - 1);
    Stratum stratum;
    for (std::uint32_t r = 0; r < n; ++r) {
      const double a = random() % 2;
      const double b = random() % 3;
      const double c = random() % 2;
      (r < cases ? stratum.cases : stratum.controls).push_back({a, b, a * c});
    }
    strata.push_back(stratum);
  }
  return strata;
}

TEST(ExactConditional, CountsEveryCaseSetThatMeetsTheOtherTermsSums) {
  const std::vector<std::pair<const char*, std::vector<Stratum>>> sets = {
      {"pairs", kPairs}, {"1:3", kOneToThree}, {"several cases", kSeveralCases}, {"seeded", seededStrata()}};
  for (const auto& [name, strata] : sets) {
    const std::size_t p = strata.front().cases.front().size();
    const JointCounts joint = allCaseSets(strata, p);
    const std::vector<std::int64_t> observed = observedSums(strata, p);
    for (bool controlsFirst : {false, true}) {
      MatchedData data = matchedData(strata, controlsFirst);
      std::vector<std::int32_t> terms(p);
      std::iota(terms.begin(), terms.end(), 1);
      const ExactInference inference = infer(data, !controlsFirst, terms);
      ASSERT_EQ(inference.status, ExactStatus::Computed);
      for (std::size_t k = 0; k < p; ++k) {
        SCOPED_TRACE(std::string(name) + (controlsFirst ? ", controls first" : ", cases first") + ", term " +
                     std::to_string(k + 1));
        const ExactTermResult& result = inference.results[k];
        const std::map<std::int64_t, double> expected = conditionalCounts(joint, observed, k);
        std::map<std::int64_t, double> counted;
        for (const ConditionalCount& c : result.distribution) counted[c.statistic] = c.count.value();
        EXPECT_EQ(counted, expected);
        EXPECT_EQ(result.term, static_cast<std::int32_t>(k) + 1);
        EXPECT_EQ(result.observed, observed[k]);
        EXPECT_EQ(result.minimum, expected.begin()->first);
        EXPECT_EQ(result.maximum, expected.rbegin()->first);
      }
    }
  }
}

TEST(ExactConditional, CountsWithABlockExponentEachAreThePlainCounts) {
  // The counting that large problems take, forced onto small ones: every
  // count a whole number, held exactly either way.
  for (const auto& strata : {kSeveralCases, seededStrata()}) {
    MatchedData data = matchedData(strata, false);
    const StrataData exact = data.input(1e-4, extendedLimits(kGigabyte));
    exact_counting::ExactProblem problem;
    std::int32_t term = 0;
    ASSERT_EQ(exact_counting::readProblem(exact, problem, term), ExactStatus::Computed);
    exact_counting::buildPolynomials(problem);
    for (std::int32_t k = 0; k < problem.termCount; ++k) {
      exact_counting::TermPlan plan = exact_counting::planTerm(problem, k);
      ASSERT_TRUE(plan.plain);
      const std::vector<ConditionalCount> plain = exact_counting::countDistribution(problem, plan, {});
      plan.plain = false;
      const std::vector<ConditionalCount> blocks = exact_counting::countDistribution(problem, plan, {});
      ASSERT_EQ(blocks.size(), plain.size());
      for (std::size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(blocks[i].statistic, plain[i].statistic);
        EXPECT_EQ(blocks[i].count.value(), plain[i].count.value());
      }
    }
  }
}

TEST(ExactConditional, GallBladderDiseaseAloneIsMcNemarsExactTest) {
  // 63 pairs; gall-bladder disease in 13 cases whose control had none and
  // in 5 controls whose case had none. Reference: binom.test(13, 18).
  const auto reference = readReferenceValues(referencePath("bdendo11_exact.txt"));
  MatchedData data = readMatchedCsv(referencePath("bdendo11.csv"));
  for (double level : {95.0, 90.0}) {
    const ExactTermResult gall = inferOne(data, 1, 1, level);
    EXPECT_EQ(gall.observed, 17);
    EXPECT_EQ(gall.minimum, 4);
    EXPECT_EQ(gall.maximum, 22);
    ASSERT_EQ(gall.distribution.size(), 19U);
    EXPECT_EQ(gall.distribution[13].count.value(), 8568.0);  // C(18, 13)
    EXPECT_EQ(gall.kind, ExactEstimateKind::ConditionalMaximumLikelihood);
    expectRelative(gall.probabilityTest.pValue, reference.at("gall_p")[0], 1e-12);
    expectRelative(gall.probabilityTest.midP, reference.at("gall_mid_p")[0], 1e-12);
    // The binomial of 18 halves is symmetric: the score test is the same.
    expectRelative(gall.scoreTest.pValue, reference.at("gall_p")[0], 1e-12);
    expectRelative(gall.scoreTest.midP, reference.at("gall_mid_p")[0], 1e-12);
    expectRelative(gall.estimate, std::log(13.0 / 5.0), 1e-12);
    expectRelative(gall.oddsRatio, 13.0 / 5.0, 1e-12);
    const auto& limits = reference.at(level == 95.0 ? "gall_limits_95" : "gall_limits_90");
    expectRelative(gall.lowerLimit, limits[0], 1e-9);
    expectRelative(gall.upperLimit, limits[1], 1e-9);
    expectRelative(gall.oddsRatioLower, std::exp(limits[0]), 1e-9);
    expectRelative(gall.oddsRatioUpper, std::exp(limits[1]), 1e-9);
  }
}

// The pairs by type, a type being the two vectors of a pair whichever is
// the case's: a type of n pairs whose vectors differ puts i of its first
// vector among the cases in C(n, i) ways. Counts the sums of the first term
// given the observed sum of the second by visiting every choice of i.
std::map<std::int64_t, double> countByPairTypes(const std::vector<Stratum>& pairs) {
  std::map<std::pair<std::vector<double>, std::vector<double>>, int> types;
  std::vector<std::int64_t> fixed(2, 0);
  std::vector<std::int64_t> observed(2, 0);
  for (const Stratum& pair : pairs) {
    const auto& a = pair.cases[0];
    const auto& b = pair.controls[0];
    for (std::size_t j = 0; j < 2; ++j) observed[j] += static_cast<std::int64_t>(a[j]);
    if (a == b) {
      for (std::size_t j = 0; j < 2; ++j) fixed[j] += static_cast<std::int64_t>(a[j]);
    } else {
      ++types[{std::min(a, b), std::max(a, b)}];
    }
  }
  JointCounts joint{{fixed, 1.0}};
  for (const auto& [vectors, n] : types) {
    JointCounts next;
    double ways = 1.0;  // C(n, i)
    for (int i = 0; i <= n; ++i) {
      for (const auto& [sums, count] : joint) {
        std::vector<std::int64_t> after = sums;
        for (std::size_t j = 0; j < 2; ++j) {
          after[j] += static_cast<std::int64_t>(i * vectors.first[j] + (n - i) * vectors.second[j]);
        }
        next[after] += count * ways;
      }
      ways = ways * (n - i) / (i + 1);
    }
    joint = std::move(next);
  }
  return conditionalCounts(joint, observed, 0);
}

std::vector<Stratum> bdendoPairs() {
  MatchedData data = readMatchedCsv(referencePath("bdendo11.csv"));
  std::vector<Stratum> pairs;
  for (std::size_t s = 0; s < data.leading.size(); ++s) {
    pairs.push_back({{{data.rows[4 * s], data.rows[4 * s + 1]}}, {{data.rows[4 * s + 2], data.rows[4 * s + 3]}}});
  }
  return pairs;
}

TEST(ExactConditional, GallBladderDiseaseGivenHypertensionCountsAsThePairTypesDo) {
  const auto reference = readReferenceValues(referencePath("bdendo11_exact.txt"));
  const std::map<std::int64_t, double> byTypes = countByPairTypes(bdendoPairs());
  const auto& values = reference.at("adjusted_values");
  const auto& counts = reference.at("adjusted_counts");
  ASSERT_EQ(byTypes.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(byTypes.at(static_cast<std::int64_t>(values[i])), counts[i]);

  MatchedData data = readMatchedCsv(referencePath("bdendo11.csv"));
  for (double level : {95.0, 90.0}) {
    const ExactTermResult gall = inferOne(data, 1, 0, level);
    std::map<std::int64_t, double> counted;
    for (const ConditionalCount& c : gall.distribution) counted[c.statistic] = c.count.value();
    EXPECT_EQ(counted, byTypes);
    EXPECT_EQ(gall.kind, ExactEstimateKind::ConditionalMaximumLikelihood);
    expectRelative(gall.probabilityTest.pValue, reference.at("adjusted_probability_test")[0], 1e-12);
    expectRelative(gall.probabilityTest.midP, reference.at("adjusted_probability_test")[1], 1e-12);
    expectRelative(gall.scoreTest.pValue, reference.at("adjusted_score_test")[0], 1e-12);
    expectRelative(gall.scoreTest.midP, reference.at("adjusted_score_test")[1], 1e-12);
    expectRelative(gall.estimate, reference.at("adjusted_estimate")[0], 1e-9);
    const auto& limits = reference.at(level == 95.0 ? "adjusted_limits_95" : "adjusted_limits_90");
    expectRelative(gall.lowerLimit, limits[0], 1e-9);
    expectRelative(gall.upperLimit, limits[1], 1e-9);
  }
}

TEST(ExactConditional, WithoutOtherTermsTheEstimateIsTheConditionalMaximumLikelihoodOne) {
  // 48 strata of 2 to 10 records with 1 to 9 cases; x2 is binary, x3 takes
  // 0 to 4. With one term the conditional distribution of its sum is the
  // whole conditional likelihood.
  for (std::size_t column : {1U, 2U}) {
    SCOPED_TRACE(column);
    MatchedData data = referenceData(false, [&](std::int32_t, const std::vector<double>& x) {
      return std::vector<double>{x[column]};
    });
    FitResult fit(1);
    NewtonRaphsonFit(data.input(1e-12), fit);
    ASSERT_EQ(fit.status, FitStatus::Converged);
    const ExactTermResult exact = inferOne(data, 1);
    EXPECT_EQ(exact.kind, ExactEstimateKind::ConditionalMaximumLikelihood);
    expectRelative(exact.estimate, fit.coefficients[0], 1e-9);
    EXPECT_LT(exact.lowerLimit, exact.estimate);
    EXPECT_GT(exact.upperLimit, exact.estimate);
  }
}

// `favouring` pairs whose case alone is exposed and `against` pairs whose
// control alone is.
std::vector<Stratum> discordantPairs(int favouring, int against) {
  std::vector<Stratum> pairs;
  for (int i = 0; i < favouring; ++i) pairs.push_back({{{1}}, {{0}}});
  for (int i = 0; i < against; ++i) pairs.push_back({{{0}}, {{1}}});
  return pairs;
}

TEST(ExactConditional, AtAnEndOfTheRangeTheEstimateIsMedianUnbiased) {
  // n pairs all favouring the cases: T ~ binomial(n, p), p = e^b/(1 + e^b),
  // observed at n. P(T >= n) = p^n is 1/2 at the estimate and 0.025 at the
  // lower limit: b = logit(2^(-1/n)) and logit(0.025^(1/n)). Counts beyond
  // 2^1020 (700 pairs) and beyond 2^2040 (1100 pairs) take the scaled
  // counting paths.
  struct Case {
    int pairs;
    double estimate;
    double lower;
  };
  constexpr Case kCases[] = {
      {4, 1.6649130173488091, -0.41532755349283196},
      {700, 6.917098109641208, 5.243121523056103},
      {1100, 7.369263295923391, 5.696065485845788},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pairs);
    MatchedData data = matchedData(discordantPairs(c.pairs, 0), false);
    const ExactTermResult atMaximum = inferOne(data, 1);
    EXPECT_EQ(atMaximum.observed, c.pairs);
    EXPECT_EQ(atMaximum.maximum, c.pairs);
    EXPECT_EQ(atMaximum.kind, ExactEstimateKind::MedianUnbiased);
    expectRelative(atMaximum.estimate, c.estimate, 1e-9);
    expectRelative(atMaximum.lowerLimit, c.lower, 1e-9);
    EXPECT_EQ(atMaximum.upperLimit, kInfinity);
    EXPECT_EQ(atMaximum.oddsRatioUpper, kInfinity);
    EXPECT_EQ(atMaximum.distribution.back().count.value(), 1.0);

    // The same pairs the other way round.
    MatchedData reversed = matchedData(discordantPairs(0, c.pairs), false);
    const ExactTermResult atMinimum = inferOne(reversed, 1);
    EXPECT_EQ(atMinimum.observed, 0);
    EXPECT_EQ(atMinimum.kind, ExactEstimateKind::MedianUnbiased);
    expectRelative(atMinimum.estimate, -c.estimate, 1e-9);
    expectRelative(atMinimum.upperLimit, -c.lower, 1e-9);
    EXPECT_EQ(atMinimum.lowerLimit, -kInfinity);
    EXPECT_EQ(atMinimum.oddsRatioLower, 0.0);
  }
}

TEST(ExactConditional, CountsBeyondDoublesKeepTheirTails) {
  // 600 and 500 discordant pairs: 2^2200 case sets in all, counted with a
  // block exponent per count. Reference: binom.test(600, 1100), and its
  // mid-P from dbinom.
  MatchedData data = matchedData(discordantPairs(600, 500), false);
  const ExactTermResult result = inferOne(data, 1);
  ASSERT_EQ(result.distribution.size(), 1101U);
  for (int u : {0, 1, 550, 1100}) {
    const double logBinomial = std::lgamma(1101.0) - std::lgamma(u + 1.0) - std::lgamma(1101.0 - u);
    expectRelative(result.distribution[static_cast<std::size_t>(u)].count.logValue(), logBinomial, 1e-12);
  }
  expectRelative(result.probabilityTest.pValue, 0.0028195449914364345, 1e-9);
  expectRelative(result.probabilityTest.midP, 0.0025647727977531573, 1e-9);
  expectRelative(result.estimate, std::log(600.0 / 500.0), 1e-9);
  expectRelative(result.lowerLimit, 0.061965084333930477, 1e-8);
  expectRelative(result.upperLimit, 0.303013533336929097, 1e-8);
}

TEST(ExactConditional, TiesIncludeAMirrorPoint) {
  // Counts 1, 5, 2, 2 at 0..3, observed 3 (probability 0.2). Probability
  // test: 0, 2 and 3 are no more probable, 2 and 3 tie. Score test: the
  // mean is 1.5, and 0 is as far from it as 3.
  const std::vector<ConditionalCount> counts = {{0, {1.0, 0}}, {1, {5.0, 0}}, {2, {2.0, 0}}, {3, {2.0, 0}}};
  ExactTermResult result;
  inferFromDistribution(counts, 3, 95.0, result);
  // Whole counts: each P value is the double nearest its fraction of 10.
  EXPECT_EQ(result.probabilityTest.pValue, 0.5);
  EXPECT_EQ(result.probabilityTest.midP, 0.3);
  EXPECT_EQ(result.scoreTest.pValue, 0.3);
  EXPECT_EQ(result.scoreTest.midP, 0.15);
  // At the maximum: 2e^3b / (1 + 5e^b + 2e^2b + 2e^3b) is 1/2 at the
  // estimate and 0.025 at b = -ln 3.
  EXPECT_EQ(result.kind, ExactEstimateKind::MedianUnbiased);
  expectRelative(result.estimate, 0.7996422445006162, 1e-12);
  expectRelative(result.lowerLimit, -std::log(3.0), 1e-12);
  EXPECT_EQ(result.upperLimit, kInfinity);
}

TEST(ExactConditional, ATermWithoutInformationHasNoEstimate) {
  // The second term repeats the first: given its sum, the first's is fixed.
  MatchedData data = matchedData({{{{1, 1}}, {{0, 0}}}, {{{0, 0}}, {{1, 1}}}, {{{1, 1}}, {{0, 0}}}}, false);
  const ExactTermResult result = inferOne(data, 1);
  ASSERT_EQ(result.distribution.size(), 1U);
  EXPECT_EQ(result.minimum, 2);
  EXPECT_EQ(result.maximum, 2);
  EXPECT_EQ(result.probabilityTest.pValue, 1.0);
  EXPECT_EQ(result.probabilityTest.midP, 0.5);
  EXPECT_EQ(result.scoreTest.pValue, 1.0);
  EXPECT_EQ(result.scoreTest.midP, 0.5);
  EXPECT_EQ(result.kind, ExactEstimateKind::None);
  EXPECT_TRUE(std::isnan(result.estimate));
  EXPECT_TRUE(std::isnan(result.lowerLimit));
  EXPECT_TRUE(std::isnan(result.oddsRatio));
}

TEST(ExactConditional, RefusesBeforeCounting) {
  struct Case {
    const char* what;
    std::vector<Stratum> strata;
    std::uint64_t ceiling;
    ExactStatus status;
    std::int32_t term;
    std::uint64_t states;
  };
  const std::vector<Case> cases = {
      {"a half", {{{{1, 0}}, {{0, 0.5}}}}, kGigabyte, ExactStatus::TermNotInteger, 2, 0},
      {"beyond 32 bits", {{{{1, 0}}, {{3e9, 0}}}}, kGigabyte, ExactStatus::TermTooLarge, 1, 0},
      // 18 discordant pairs: the sums 0 to 18, twice, do not fit in 100 bytes.
      {"memory", discordantPairs(13, 5), 100, ExactStatus::TooManyStates, 1, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MatchedData data = matchedData(c.strata, false);
    const ExactInference inference = infer(data, true, {1}, 95.0, c.ceiling);
    EXPECT_EQ(inference.status, c.status);
    EXPECT_EQ(inference.term, c.term);
    EXPECT_EQ(inference.states, c.states);
    EXPECT_TRUE(inference.results.empty());
  }
  // A stratum without controls takes no part, whatever its values.
  MatchedData ignored = matchedData({{{{1}}, {{0}}}, {{{0.5}}, {}}}, false);
  EXPECT_EQ(infer(ignored, true, {1}).status, ExactStatus::Computed);
}

class Recorded final : public ExactProgress {
 public:
  struct Call {
    std::int32_t request;
    std::int32_t done;
    std::int32_t total;
    std::thread::id thread;
  };
  std::vector<Call> calls;
  void working(std::int32_t request, std::int32_t done, std::int32_t total) override {
    calls.push_back({request, done, total, std::this_thread::get_id()});
  }
};

TEST(ExactConditional, TellsItsProgressForEachTermAskedFor) {
  // On threads the progress is told on the calling thread alone, and of
  // the terms in the order asked for, as one after the other tells it.
  MatchedData data = readMatchedCsv(referencePath("bdendo11.csv"));
  for (const std::int32_t threads : {1, 2}) {
    SCOPED_TRACE(threads);
    Recorded progress;
    const ExactInference inference = infer(data, true, {2, 1}, 95.0, kGigabyte, &progress, 0, threads);
    ASSERT_EQ(inference.status, ExactStatus::Computed);
    EXPECT_EQ(inference.results[0].term, 2);
    EXPECT_EQ(inference.results[1].term, 1);
    ASSERT_FALSE(progress.calls.empty());
    EXPECT_EQ(progress.calls.front().request, 1);
    EXPECT_EQ(progress.calls.back().request, 2);
    EXPECT_EQ(progress.calls.back().done, progress.calls.back().total);
    EXPECT_GT(progress.calls.back().total, 0);
    for (std::size_t i = 0; i < progress.calls.size(); ++i) {
      EXPECT_EQ(progress.calls[i].thread, std::this_thread::get_id());
      if (i > 0) {
        EXPECT_GE(progress.calls[i].request, progress.calls[i - 1].request);
      }
    }
  }
}

// Every number of an inference, doubles by their bits (a NaN equals itself).
std::vector<std::uint64_t> bitsOf(const ExactInference& inference) {
  const auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
  std::vector<std::uint64_t> all = {static_cast<std::uint64_t>(inference.status),
                                    static_cast<std::uint64_t>(inference.term), inference.states, inference.bytes};
  for (const ExactTermResult& r : inference.results) {
    all.insert(all.end(), {static_cast<std::uint64_t>(r.term), static_cast<std::uint64_t>(r.observed),
                           static_cast<std::uint64_t>(r.minimum), static_cast<std::uint64_t>(r.maximum),
                           r.distribution.size()});
    for (const ConditionalCount& c : r.distribution) {
      all.insert(all.end(), {static_cast<std::uint64_t>(c.statistic), bits(c.count.mantissa),
                             static_cast<std::uint64_t>(c.count.exponent)});
    }
    all.insert(all.end(), {bits(r.probabilityTest.pValue), bits(r.probabilityTest.midP), bits(r.scoreTest.pValue),
                           bits(r.scoreTest.midP), static_cast<std::uint64_t>(r.kind), bits(r.estimate),
                           bits(r.lowerLimit), bits(r.upperLimit), bits(r.oddsRatio), bits(r.oddsRatioLower),
                           bits(r.oddsRatioUpper), r.peakStates});
  }
  return all;
}

TEST(ExactConditional, TermsCountedOnThreadsGiveTheSameNumbersAsOneAfterTheOther) {
  // Every term of each model, one asked for twice, with the memory of a
  // gigabyte and with the memory of the largest term's counting alone:
  // each term fits alone but no two fit together, so the terms wait for
  // each other, and are all counted still.
  for (const auto& strata : {kSeveralCases, seededStrata()}) {
    MatchedData data = matchedData(strata, false);
    const StrataData exact = data.input(1e-4, extendedLimits(kGigabyte));
    exact_counting::ExactProblem problem;
    std::int32_t failed = 0;
    ASSERT_EQ(exact_counting::readProblem(exact, problem, failed), ExactStatus::Computed);
    std::vector<std::int32_t> terms;
    std::vector<double> bytes;
    for (std::int32_t k = 0; k < problem.termCount; ++k) {
      terms.push_back(k + 1);
      bytes.push_back(exact_counting::planTerm(problem, k).bytes);
    }
    terms.push_back(1);
    std::sort(bytes.begin(), bytes.end());
    const auto alone = static_cast<std::uint64_t>(std::ceil(bytes.back()));
    ASSERT_GT(bytes[0] + bytes[1], static_cast<double>(alone));

    const ExactInference inTurn = infer(data, true, terms);
    ASSERT_EQ(inTurn.status, ExactStatus::Computed);
    ASSERT_EQ(inTurn.results.size(), terms.size());
    for (const std::uint64_t ceiling : {kGigabyte, alone}) {
      for (const std::int32_t threads : {1, 2, 7}) {
        SCOPED_TRACE(std::to_string(ceiling) + " bytes, " + std::to_string(threads) + " threads");
        EXPECT_EQ(bitsOf(infer(data, true, terms, 95.0, ceiling, nullptr, 0, threads)), bitsOf(inTurn));
      }
    }
  }
}

}  // namespace
}  // namespace pellucida
