#include "estimation/fit/newton_raphson_fit.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "matched_data.h"
#include "model/fit_progress.h"
#include "platform/byte_io.h"
#include "report/fixed_format.h"

namespace pellucida {
namespace {

using testing_support::MatchedData;
using testing_support::Records;
using testing_support::referenceData;
using testing_support::readReferenceValues;

// The progress lines of a fit as a results file receives them.
struct Progress {
  StringByteSink sink;
  FileDestination destination{sink};

  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    const std::string& text = sink.text();
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
      result.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "unfinished last line";
    return result;
  }
};

const std::vector<std::string> kDefaultHeader = {
    "",
    " Convergence criterion = MAX ABS((Bi[K]-Bi[K-1])/Bi[K])",
    " Iterations continue until convergence criterion <= .000100",
    "",
};

// Fits with the progress lines printed as ESTIMATE prints them: the header
// before the fit, then what each iteration reports.
void fitPrinting(const FitInput& input, FitResult& result, Progress& progress, bool printIterations = false) {
  FitProgressLines lines(progress.destination, printIterations);
  lines.printHeader(input.tolerance);
  NewtonRaphsonFit(input, result, &lines);
}

FitResult fit(MatchedData& data, double tolerance, Progress* progress = nullptr, bool printIterations = false) {
  FitResult result(kMaxTerms);
  if (progress == nullptr) {
    NewtonRaphsonFit(data.input(tolerance), result);
  } else {
    fitPrinting(data.input(tolerance), result, *progress, printIterations);
  }
  return result;
}

double entry(const PackedSymmetricMatrix& c, int j, int k) { return j >= k ? c(j, k) : c(k, j); }

void expectRelative(double actual, double expected, double tolerance) {
  EXPECT_NEAR(actual, expected, tolerance * std::abs(expected)) << "expected " << expected;
}

TEST(NewtonRaphsonFit, AgreesWithTheSurvivalPackage) {
  // Reference values from the exact conditional likelihood of R's survival
  // package (tests/estimation/reference/make_reference.R): 48 strata of 2 to
  // 10 records with 1 to 9 cases.
  const auto reference = readReferenceValues();
  MatchedData data = referenceData();
  const FitResult result = fit(data, 1e-10);
  ASSERT_EQ(result.status, FitStatus::Converged);
  const auto& coefficients = reference.at("coefficients");
  const auto& variance = reference.at("variance");  // by columns
  ASSERT_EQ(coefficients.size(), 3U);
  ASSERT_EQ(variance.size(), 9U);
  for (int j = 1; j <= 3; ++j) {
    SCOPED_TRACE(j);
    expectRelative(result.coefficients[j - 1], coefficients[j - 1], 1e-8);
    for (int k = 1; k <= 3; ++k) {
      expectRelative(entry(result.covariance, j, k), variance[(k - 1) * 3 + (j - 1)], 1e-8);
    }
  }
  expectRelative(result.lrStatistic, reference.at("lr_statistic").at(0), 1e-8);
  expectRelative(result.scoreStatistic, reference.at("score_statistic").at(0), 1e-8);
}

TEST(NewtonRaphsonFit, ExchangedGroupsGiveTheNegatedCoefficients) {
  MatchedData casesFirst = referenceData(false);
  MatchedData controlsFirst = referenceData(true);
  const FitResult cases = fit(casesFirst, 1e-10);
  const FitResult controls = fit(controlsFirst, 1e-10);
  ASSERT_EQ(cases.status, FitStatus::Converged);
  ASSERT_EQ(controls.status, FitStatus::Converged);
  for (int j = 1; j <= 3; ++j) {
    expectRelative(controls.coefficients[j - 1], -cases.coefficients[j - 1], 1e-10);
    for (int k = 1; k <= j; ++k) {
      expectRelative(controls.covariance(j, k), cases.covariance(j, k), 1e-10);
    }
  }
  expectRelative(controls.lrStatistic, cases.lrStatistic, 1e-10);
  expectRelative(controls.scoreStatistic, cases.scoreStatistic, 1e-10);
}

// The iteration numbers and criteria of the step lines
// (15X, " Step", I3, "   Convergence criterion =", F10.6).
struct StepLine {
  int iteration = 0;
  double criterion = 0.0;
};

bool readStepLine(const std::string& line, StepLine& step) {
  const std::string lead(15, ' ');
  if (line.size() != 15 + 5 + 3 + 26 + 10 || line.compare(0, 20, lead + " Step") != 0 ||
      line.compare(23, 26, "   Convergence criterion =") != 0) {
    return false;
  }
  step.iteration = std::stoi(line.substr(20, 3));
  step.criterion = std::stod(line.substr(49, 10));
  return true;
}

TEST(NewtonRaphsonFit, PrintsTheHeaderAndAStepLineFromTheSecondIteration) {
  MatchedData data = referenceData();
  Progress progress;
  const FitResult result = fit(data, 0.0001, &progress);
  ASSERT_EQ(result.status, FitStatus::Converged);
  const std::vector<std::string> lines = progress.lines();
  ASSERT_GT(lines.size(), kDefaultHeader.size() + 1);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4), kDefaultHeader);
  int expectedIteration = 2;
  for (std::size_t i = 4; i < lines.size(); ++i, ++expectedIteration) {
    StepLine step;
    ASSERT_TRUE(readStepLine(lines[i], step)) << "'" << lines[i] << "'";
    EXPECT_EQ(step.iteration, expectedIteration);
    if (i + 1 < lines.size()) {
      EXPECT_GT(step.criterion, 0.0001);
    } else {
      EXPECT_LE(step.criterion, 0.0001);
    }
  }
  // The first criterion printed is an ordinary change, not the 1 of the
  // first iteration.
  StepLine second;
  ASSERT_TRUE(readStepLine(lines[4], second));
  EXPECT_LT(second.criterion, 1.0);
}

TEST(NewtonRaphsonFit, SwitchPrintsTheCoefficientsOfEveryIterationThatDoesNotConverge) {
  // Five terms: four coefficients to a line, then one.
  MatchedData data = referenceData(false, [](std::int32_t, const std::vector<double>& x) {
    return std::vector<double>{x[0], x[1], x[2], x[0] * x[1], x[2] * x[2]};
  });
  Progress progress;
  const FitResult result = fit(data, 0.0001, &progress, true);
  ASSERT_EQ(result.status, FitStatus::Converged);
  const std::vector<std::string> lines = progress.lines();
  ASSERT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4), kDefaultHeader);
  // Iteration 1: coefficients; each later one: a step line, then the
  // coefficients unless it converged.
  std::size_t i = 4;
  int iteration = 1;
  std::vector<double> printed;
  for (;;) {
    if (iteration > 1) {
      StepLine step;
      ASSERT_LT(i, lines.size());
      ASSERT_TRUE(readStepLine(lines[i], step)) << "'" << lines[i] << "'";
      EXPECT_EQ(step.iteration, iteration);
      ++i;
      if (step.criterion <= 0.0001) {
        break;
      }
    }
    ASSERT_LT(i + 1, lines.size());
    ASSERT_EQ(lines[i].size(), 4U * 19U) << lines[i];
    ASSERT_EQ(lines[i + 1].size(), 19U) << lines[i + 1];
    printed.clear();
    for (std::size_t field = 0; field < 5; ++field) {
      const std::string& line = lines[i + field / 4];
      const std::string text = line.substr((field % 4) * 19, 19);
      EXPECT_EQ(text.substr(0, 5), "     ");
      printed.push_back(std::stod(text));
    }
    i += 2;
    ++iteration;
  }
  EXPECT_EQ(i, lines.size());
  EXPECT_GE(iteration, 3);
  // The last coefficients printed are one step short of the result.
  for (std::size_t j = 0; j < 5; ++j) {
    expectRelative(printed[j], result.coefficients[j], 1e-3);
  }
}

TEST(NewtonRaphsonFit, ToleranceOfOneOrMoreStopsAfterTheFirstStep) {
  MatchedData data = referenceData();
  const FitResult tight = fit(data, 1e-10);
  for (double tolerance : {1.0, 7.5}) {
    SCOPED_TRACE(tolerance);
    Progress progress;
    const FitResult result = fit(data, tolerance, &progress);
    EXPECT_EQ(result.status, FitStatus::Converged);
    EXPECT_EQ(result.lrStatistic, 0.0);
    // The first iteration is the same whatever the tolerance.
    EXPECT_EQ(result.scoreStatistic, tight.scoreStatistic);
    EXPECT_NE(result.coefficients[0], 0.0);
    EXPECT_NE(result.coefficients[0], tight.coefficients[0]);
    const std::vector<std::string> lines = progress.lines();
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[3], "");
  }
}

TEST(NewtonRaphsonFit, TermsThatNeverVaryWithinAStratumStayAtZero) {
  // A term with the same integer in every record, and a matching variable:
  // one non-integer value per stratum. Either adds exactly nothing to the
  // score and the information, so it keeps a zero pivot: its coefficient
  // stays 0 at every iteration, its variance is 0, and the other terms are
  // fitted exactly as without it.
  struct Case {
    const char* what;
    double (*value)(std::int32_t stratum);
  };
  const Case kCases[] = {
      {"same integer everywhere", [](std::int32_t) { return 1.0; }},
      {"matching variable", [](std::int32_t s) { return 23.7 + 0.61 * s + 0.013 * s * s; }},
  };
  MatchedData without = referenceData();
  const FitResult expected = fit(without, 1e-8);
  ASSERT_EQ(expected.status, FitStatus::Converged);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    MatchedData with = referenceData(false, [&c](std::int32_t s, const std::vector<double>& x) {
      return std::vector<double>{x[0], c.value(s), x[1], x[2]};
    });
    Progress progress;
    const FitResult result = fit(with, 1e-8, &progress, true);
    ASSERT_EQ(result.status, FitStatus::Converged);
    EXPECT_EQ(result.coefficients[1], 0.0);
    for (int k = 1; k <= 4; ++k) {
      EXPECT_EQ(entry(result.covariance, 2, k), 0.0);
    }
    const int others[] = {1, 3, 4};
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(result.coefficients[others[j] - 1], expected.coefficients[j]);
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(entry(result.covariance, others[j], others[k]), entry(expected.covariance, j + 1, k + 1));
      }
    }
    EXPECT_EQ(result.lrStatistic, expected.lrStatistic);
    EXPECT_EQ(result.scoreStatistic, expected.scoreStatistic);
    // Every coefficient line printed shows the term at 0.
    int coefficientLines = 0;
    for (const std::string& line : progress.lines()) {
      if (line.size() == 4U * 19U) {
        ++coefficientLines;
        EXPECT_EQ(std::stod(line.substr(19, 19)), 0.0) << line;
        EXPECT_NE(std::stod(line.substr(0, 19)), 0.0) << line;
      }
    }
    EXPECT_GE(coefficientLines, 2);
  }
}

TEST(NewtonRaphsonFit, StrataThatDoNotFitAreRefusedBeforeTheFirstIteration) {
  struct Case {
    const char* what;
    std::vector<int> sizes;     // records per stratum, one leading each
    int recordShortfall = 0;    // records fewer than the strata need
  };
  const Case kCases[] = {
      {"a stratum of 11 records", {4, 11, 3}, 0},
      {"strata needing more records than there are", {4, 10, 3}, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    MatchedData data;
    for (int size : c.sizes) {
      Records records;
      for (int r = 0; r < size; ++r) {
        records.push_back({0.1 * r, static_cast<double>(r % 3)});
      }
      data.addStratum(1, records);
    }
    FitInput input = data.input(0.0001);
    input.recordCount -= c.recordShortfall;
    Progress progress;
    FitResult result(kMaxTerms);
    result.coefficients = {0.5, -0.25};
    result.scoreStatistic = 123.0;
    fitPrinting(input, result, progress);
    EXPECT_EQ(result.status, FitStatus::SizeLimitExceeded);
    EXPECT_EQ(result.coefficients[0], 0.5);
    EXPECT_EQ(result.coefficients[1], -0.25);
    EXPECT_EQ(result.scoreStatistic, 123.0);
    EXPECT_EQ(progress.lines(), kDefaultHeader);
  }
}

TEST(NewtonRaphsonFit, SeparatedDataRunsToTheIterationLimit) {
  // In every stratum the case has the largest x1: the likelihood keeps
  // rising as its coefficient grows without bound, by about one per
  // iteration, so that after some 40 iterations every control's weight is
  // negligible beside the case's.
  struct Case {
    const char* what;
    std::vector<Records> strata;  // case first
  };
  const Case kCases[] = {
      {"an exposure of every case and no control",
       {{{1.0}, {0.0}}, {{1.0}, {0.0}}, {{1.0}, {0.0}, {0.0}}, {{1.0}, {0.0}}, {{1.0}, {0.0}, {0.0}, {0.0}}}},
      {"two terms",
       {{{0.0, 0.0}, {-1.0, 0.1}},
        {{0.0, 0.0}, {-2.0, 0.5}},
        {{0.0, 0.0}, {-0.5, -0.3}},
        {{0.0, 0.0}, {-1.5, 0.1}},
        {{0.0, 0.0}, {-1.0, -0.3}, {-3.0, 0.4}}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    MatchedData data;
    for (const Records& stratum : c.strata) {
      data.addStratum(1, stratum);
    }
    Progress progress;
    const FitResult result = fit(data, 0.0001, &progress);
    EXPECT_EQ(result.status, FitStatus::IterationLimit);
    EXPECT_GT(result.coefficients[0], 30.0);
    for (int j = 1; j <= data.termCount; ++j) {
      EXPECT_TRUE(std::isfinite(result.coefficients[j - 1]));
      for (int k = 1; k <= j; ++k) {
        EXPECT_TRUE(std::isfinite(result.covariance(j, k)));
      }
    }
    EXPECT_TRUE(std::isfinite(result.scoreStatistic));
    // Step lines for iterations 2 to 50, and nothing after them.
    const std::vector<std::string> lines = progress.lines();
    ASSERT_EQ(lines.size(), 4U + 49U);
    StepLine last;
    ASSERT_TRUE(readStepLine(lines.back(), last));
    EXPECT_EQ(last.iteration, 50);
  }
}

// Plain Newton steps from far below the maximum can overshoot until one set
// outweighs all others in every stratum: the information vanishes, the
// steps stop, and the criterion is met at a point that is no maximum.
TEST(NewtonRaphsonFit, AFitThatCollapsesIsNotCalledConverged) {
  struct Case {
    const char* what;
    double start;
    std::vector<Records> strata;  // one leading record each
  };
  const Case kCases[] = {
      {"the log-likelihood ends below its start", -10.0, {{{2.0}, {3.0}}, {{1.0}, {1.0}, {1.0}}, {{2.0}, {1.0}}, {{3.0}, {2.0}}}},
      {"the term's information vanishes", 30.0, {{{0.0}, {1.0}, {0.0}}, {{1.0}, {3.0}}, {{1.0}, {2.0}}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    MatchedData data;
    for (const Records& stratum : c.strata) data.addStratum(1, stratum);
    FitResult result(kMaxTerms);
    result.coefficients[0] = c.start;
    Progress progress;
    fitPrinting(data.input(1e-10), result, progress);
    EXPECT_EQ(result.status, FitStatus::Collapsed);
    // Far from any maximum: the same data fitted from zero converge.
    FitResult fromZero(kMaxTerms);
    fitPrinting(data.input(1e-10), fromZero, progress);
    EXPECT_EQ(fromZero.status, FitStatus::Converged);
    EXPECT_GT(std::abs(result.coefficients[0] - fromZero.coefficients[0]), 100.0);
  }
}

TEST(NewtonRaphsonFit, AStratumOfManyRecordsTellsHowManyAreTakenIn) {
  // Three pairs, then one stratum of 10,000 records with three cases: in
  // every iteration the fit hears of records 4096 and 8192 of stratum 4.
  class Heard final : public FitProgress {
   public:
    void iterated(const FitIteration& iteration) override { iterations = iteration.number; }
    void workingWithin(std::int32_t iteration, std::int32_t stratum, std::int32_t strataTotal, std::int32_t records,
                       std::int32_t recordCount) override {
      told.push_back({iteration, stratum, strataTotal, records, recordCount});
    }
    std::int32_t iterations = 0;
    std::vector<std::array<std::int32_t, 5>> told;
  } heard;
  MatchedData data;
  data.addStratum(1, {{1.0, 0.5}, {0.0, 1.0}});
  data.addStratum(1, {{0.0, 2.0}, {1.0, 0.5}});
  data.addStratum(1, {{1.0, 1.5}, {0.0, 0.0}});
  Records large;
  for (int r = 0; r < 10000; ++r) {
    large.push_back({static_cast<double>((r * 7) % 3 == 0 ? 1 : 0) + (r < 3 ? 1.0 : 0.0), (r % 10) / 4.0});
  }
  data.addStratum(3, large);
  FitResult result(2);
  NewtonRaphsonFit(data.input(0.0001, extendedLimits(1ULL << 30)), result, &heard);
  ASSERT_EQ(result.status, FitStatus::Converged);
  std::vector<std::array<std::int32_t, 5>> expected;
  for (std::int32_t k = 1; k <= heard.iterations; ++k) {
    expected.push_back({k, 4, 4, 4096, 10000});
    expected.push_back({k, 4, 4, 8192, 10000});
  }
  EXPECT_EQ(heard.told, expected);
}

TEST(NewtonRaphsonFit, EmptyModelCannotBeInverted) {
  MatchedData data;
  data.addStratum(1, {{0.5}, {1.5}});
  FitInput input = data.input(0.0001);
  input.termCount = 0;
  Progress progress;
  FitResult result(kMaxTerms);
  fitPrinting(input, result, progress);
  EXPECT_EQ(result.status, FitStatus::FactorisationFailed);
}

}  // namespace
}  // namespace pellucida
