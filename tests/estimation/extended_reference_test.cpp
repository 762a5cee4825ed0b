// Fits beyond the fixed limits (more strata, larger strata, more terms)
// against the exact fits of the survival package, kept as data in
// reference/extended/ with the script that made them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "estimation/fit/newton_raphson_fit.h"
#include "lane_setting.h"
#include "matched_data.h"

namespace pellucida {
namespace {

using testing_support::MatchedData;

std::string extendedPath(const std::string& name) { return testing_support::referencePath("extended/" + name); }

// What a fit reports of its iterations, kept whole.
class Iterations final : public FitProgress {
 public:
  struct Report {
    std::int32_t number;
    double criterion;
    bool meetsTolerance;
    std::vector<double> coefficients;
    bool operator==(const Report&) const = default;
  };
  std::vector<Report> reports;
  void iterated(const FitIteration& iteration) override {
    reports.push_back({iteration.number, iteration.criterion, iteration.meetsTolerance,
                       {iteration.coefficients.begin(), iteration.coefficients.end()}});
  }
};

struct ReferenceSet {
  const char* name;  // the keys' prefix in reference.txt
  const char* file;
};

constexpr ReferenceSet kSets[] = {
    {"pairs", "PAIRS.csv"},       // 5,000 matched pairs, one binary and one continuous term
    {"risksets", "RISKSETS.csv"},  // 100 sets of 40 records with 8 cases: beyond enumeration
    {"wide", "WIDE.csv"},          // 160 strata of 6 with 2 cases, 25 terms
};

// The extended limits: no ceiling on memory, which the fit does not consult.
constexpr ProgramLimits kExtended = extendedLimits(UINT64_MAX);

FitResult fitExtended(MatchedData& data, double tolerance) {
  FitResult result(data.termCount);
  NewtonRaphsonFit(data.input(tolerance, kExtended), result);
  return result;
}

double packedEntry(const PackedSymmetricMatrix& packed, int j, int k) { return packed(std::max(j, k), std::min(j, k)); }

TEST(ExtendedFit, AgreesWithTheExactFitsOfTheReference) {
  const auto reference = testing_support::readReferenceValues(extendedPath("reference.txt"));
  // With four lanes (where the processor has them) and with two, as a
  // processor without them computes.
  for (const bool fourLanes : {true, false}) {
    const testing_support::LaneSetting lanes(fourLanes);
    SCOPED_TRACE(fourLanes ? "four lanes" : "two lanes");
    for (const ReferenceSet& set : kSets) {
      SCOPED_TRACE(set.name);
      const std::string key = set.name;
      MatchedData data = testing_support::readMatchedCsv(extendedPath(set.file));
      const FitResult fit = fitExtended(data, 1e-10);
      ASSERT_EQ(fit.status, FitStatus::Converged);
      const std::vector<double>& coefficients = reference.at(key + ".coefficients");
      const std::vector<double>& se = reference.at(key + ".se");
      const std::vector<double>& lrTerms = reference.at(key + ".lr_terms");
      ASSERT_EQ(coefficients.size(), static_cast<std::size_t>(data.termCount));
      const double maximum = conditionalLogLikelihood(data.input(1e-10, kExtended), fit.coefficients);
      EXPECT_NEAR(maximum, reference.at(key + ".loglik_max")[0], 1e-8);
      for (int j = 0; j < data.termCount; ++j) {
        SCOPED_TRACE(j + 1);
        EXPECT_NEAR(fit.coefficients[j], coefficients[j], 1e-7 * std::abs(coefficients[j]));
        EXPECT_NEAR(std::sqrt(packedEntry(fit.covariance, j + 1, j + 1)), se[j], 1e-7 * se[j]);
        // The statistic of LR: coefficient j + 1 set to 0, the others kept.
        std::vector<double> restricted = fit.coefficients;
        restricted[j] = 0.0;
        const double statistic =
            2.0 * (maximum - conditionalLogLikelihood(data.input(1e-10, kExtended), restricted));
        EXPECT_NEAR(statistic, lrTerms[j], 1e-7 * std::max(1.0, lrTerms[j]));
      }
      EXPECT_NEAR(fit.scoreStatistic, reference.at(key + ".score_statistic")[0], 1e-8 * fit.scoreStatistic);
      EXPECT_NEAR(fit.lrStatistic, reference.at(key + ".lr_statistic")[0], 1e-8 * fit.lrStatistic);
    }
  }
}

TEST(ExtendedFit, ControlsFirstGiveTheNegatedFit) {
  // With the controls leading, 32 of 40 records lead: the recursion runs
  // over the complement, the trailing cases.
  MatchedData cases = testing_support::readMatchedCsv(extendedPath("RISKSETS.csv"));
  MatchedData controls = testing_support::readMatchedCsv(extendedPath("RISKSETS.csv"), true);
  ASSERT_EQ(controls.leading.at(0), 32);
  const FitResult forward = fitExtended(cases, 1e-10);
  const FitResult backward = fitExtended(controls, 1e-10);
  ASSERT_EQ(backward.status, FitStatus::Converged);
  for (int j = 0; j < 3; ++j) {
    EXPECT_NEAR(backward.coefficients[j], -forward.coefficients[j], 1e-9);
    for (int k = 0; k <= j; ++k) {
      EXPECT_NEAR(packedEntry(backward.covariance, j + 1, k + 1), packedEntry(forward.covariance, j + 1, k + 1), 1e-12);
    }
  }
  EXPECT_NEAR(backward.lrStatistic, forward.lrStatistic, 1e-8);
  EXPECT_NEAR(backward.scoreStatistic, forward.scoreStatistic, 1e-8);
}

TEST(ExtendedFit, TheFixedLimitsRefuseEachSet) {
  // Each set exceeds one fixed limit: strata, records per stratum, terms.
  for (const ReferenceSet& set : kSets) {
    SCOPED_TRACE(set.name);
    MatchedData data = testing_support::readMatchedCsv(extendedPath(set.file));
    // With room for every term, so that only the limits refuse.
    FitResult fixed(std::max(data.termCount, kMaxTerms));
    NewtonRaphsonFit(data.input(1e-10), fixed);
    EXPECT_EQ(fixed.status, FitStatus::SizeLimitExceeded);
  }
}

TEST(ExtendedFit, WithinTheFixedLimitsGivesTheBitsOfTheFixedFit) {
  // The reference set of the fixed limits, under both: the same arithmetic
  // in the same order, so the same bits in every iteration's report and in
  // the result.
  MatchedData data = testing_support::referenceData();
  Iterations fixedIterations;
  Iterations extendedIterations;
  FitResult fixed(kMaxTerms);
  NewtonRaphsonFit(data.input(1e-10), fixed, &fixedIterations);
  FitResult extended(3);
  NewtonRaphsonFit(data.input(1e-10, kExtended), extended, &extendedIterations);
  EXPECT_EQ(fixed.status, FitStatus::Converged);
  EXPECT_EQ(extended.status, fixed.status);
  EXPECT_GT(fixedIterations.reports.size(), 2U);
  EXPECT_TRUE(extendedIterations.reports == fixedIterations.reports);
  ASSERT_EQ(extended.coefficients.size(), 3U);
  for (std::size_t j = 0; j < 3; ++j) {
    EXPECT_EQ(extended.coefficients[j], fixed.coefficients[j]);
  }
  for (std::size_t e = 0; e < 6; ++e) {
    EXPECT_EQ(extended.covariance.entries[e], fixed.covariance.entries[e]);
  }
  EXPECT_EQ(extended.lrStatistic, fixed.lrStatistic);
  EXPECT_EQ(extended.scoreStatistic, fixed.scoreStatistic);
}

}  // namespace
}  // namespace pellucida
