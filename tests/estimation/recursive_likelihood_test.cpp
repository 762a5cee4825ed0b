#include "estimation/likelihood/recursive_likelihood.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "lane_setting.h"
#include "set_enumeration.h"

namespace pellucida {
namespace {

using testing_support::Expected;
using testing_support::Records;

// Totals of any size, starting from given values.
struct Totals {
  double logLikelihood = 0.0;
  std::vector<double> score;
  std::vector<double> information;

  explicit Totals(int p) : score(static_cast<std::size_t>(p)), information(static_cast<std::size_t>(p * (p + 1) / 2)) {}
  LikelihoodTotalsView view() { return {logLikelihood, score, information}; }
  double entry(int j, int k) const {
    return information[static_cast<std::size_t>(std::max(j, k) * (std::max(j, k) + 1) / 2 + std::min(j, k))];
  }
};

// A stratum whose rows are wider than the model, with the terms read out
// of order: term j is column order[j] - 1 of a row.
struct WideStratum {
  std::vector<double> rows;
  int width = 0;
  std::vector<std::int32_t> order;

  WideStratum(const Records& records, std::mt19937& random) {
    const int p = static_cast<int>(records.at(0).size());
    width = p + 2;
    order.resize(static_cast<std::size_t>(width));
    std::iota(order.begin(), order.end(), 1);
    std::shuffle(order.begin(), order.end(), random);
    order.resize(static_cast<std::size_t>(p));
    for (const auto& record : records) {
      std::vector<double> row(static_cast<std::size_t>(width), -7.5);
      for (int j = 0; j < p; ++j) {
        row[static_cast<std::size_t>(order[j] - 1)] = record[j];
      }
      rows.insert(rows.end(), row.begin(), row.end());
    }
  }
  StrataData data() const { return {.rows = rows, .rowWidth = width, .termOrder = order}; }
};

Totals recurse(const Records& records, int leading, const std::vector<double>& beta, std::mt19937& random,
               RecursionWorkspace& workspace) {
  const WideStratum stratum(records, random);
  Totals totals(static_cast<int>(beta.size()));
  const StratumExtent extent{leading, static_cast<std::int32_t>(records.size()), 0};
  RecursiveLikelihood(beta, {&extent, 1}, stratum.data(), workspace, totals.view());
  return totals;
}

void expectRelative(double actual, long double expected, double scale, double tolerance) {
  EXPECT_NEAR(actual, static_cast<double>(expected), tolerance * scale) << "expected " << static_cast<double>(expected);
}

TEST(RecursiveLikelihood, AgreesWithDirectEnumeration) {
  // Strata on both sides of half (the complement is recursed when the
  // leading group is the larger), continuous, integer and binary terms,
  // models of every width the recursion is compiled for and wider, and
  // coefficients up to linear predictors in the hundreds.
  struct Case {
    int n;
    int m;
    int p;
    double scale;  // of the coefficients
  };
  const Case kCases[] = {{2, 1, 1, 0.7},    {5, 2, 3, 0.0},     {7, 3, 2, 1.3},      {7, 5, 4, 0.8},
                         {9, 1, 3, 2.0},    {9, 8, 3, 2.0},     {12, 6, 5, 0.6},     {13, 4, 3, 40.0},
                         {13, 10, 2, 120.0}, {14, 7, 3, 250.0}, {12, 5, 6, 0.5},     {13, 6, 8, 0.4},
                         {11, 7, 9, 30.0}};
  std::mt19937 random(20240614U);
  std::normal_distribution<double> normal(0.0, 1.0);
  RecursionWorkspace workspace;  // shared, so that reuse after larger strata is covered
  for (const bool fourLanes : {true, false}) {
    const testing_support::LaneSetting lanes(fourLanes);
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message() << "n " << c.n << ", m " << c.m << ", p " << c.p << ", scale " << c.scale
                                      << (fourLanes ? "" : ", two lanes"));
      Records records(static_cast<std::size_t>(c.n));
      for (auto& record : records) {
        for (int j = 0; j < c.p; ++j) {
          record.push_back(j % 3 == 0 ? normal(random) : j % 3 == 1 ? static_cast<double>(random() % 5)
                                                                     : static_cast<double>(random() % 2));
        }
      }
      std::vector<double> beta(static_cast<std::size_t>(c.p));
      for (double& b : beta) {
        b = c.scale * normal(random);
      }
      const Totals got = recurse(records, c.m, beta, random, workspace);
      const Expected expected = testing_support::enumerateSets(records, c.m, beta);
      expectRelative(got.logLikelihood, expected.logLikelihood, std::max(1.0L, std::abs(expected.logLikelihood)),
                     1e-12);
      long double largest = 1.0L;  // the scale of the information
      for (int j = 0; j < c.p; ++j) {
        largest = std::max(largest, expected.information[j][j]);
      }
      for (int j = 0; j < c.p; ++j) {
        expectRelative(got.score[j], expected.score[j], std::max(1.0L, std::abs(expected.score[j])), 1e-12);
        for (int k = 0; k <= j; ++k) {
          expectRelative(got.entry(j, k), expected.information[j][k], largest, 1e-12);
        }
      }
    }
  }
}

TEST(RecursiveLikelihood, TermConstantWithinTheStratumAddsExactlyNothing) {
  // Term 2 has one non-integer value throughout; its score and its row and
  // column of the information keep their bits exactly, whichever group is
  // recursed and however large the linear predictors.
  const Records base = {{0.3, 1, 2}, {-1.1, 0, 0}, {0.8, 1, 4}, {1.7, 0, 1}, {-0.4, 1, 3},
                        {0.2, 0, 0}, {-2.3, 1, 2}, {0.9, 0, 1}, {1.4, 1, 0}, {-0.6, 0, 3},
                        {0.5, 1, 1}, {-0.9, 0, 2}};
  Records records = base;
  for (auto& record : records) {
    record.insert(record.begin() + 1, 47.3);
  }
  std::mt19937 random(5U);
  RecursionWorkspace workspace;
  for (int leading : {4, 9}) {
    for (const std::vector<double>& beta :
         {std::vector<double>{0.7, 0.0, -0.5, 0.3}, std::vector<double>{0.7, 0.21, -0.5, 0.3},
          std::vector<double>{90.0, 3.5, -120.0, 40.0}}) {
      SCOPED_TRACE(testing::Message() << "leading " << leading << ", beta " << beta[0]);
      const WideStratum stratum(records, random);
      Totals totals(4);
      totals.logLikelihood = -2.5;
      std::iota(totals.score.begin(), totals.score.end(), 0.25);
      std::iota(totals.information.begin(), totals.information.end(), 1.5);
      const Totals before = totals;
      const StratumExtent extent{leading, static_cast<std::int32_t>(records.size()), 0};
      RecursiveLikelihood(beta, {&extent, 1}, stratum.data(), workspace, totals.view());
      EXPECT_EQ(std::bit_cast<std::uint64_t>(totals.score[1]), std::bit_cast<std::uint64_t>(before.score[1]));
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(totals.entry(1, k)), std::bit_cast<std::uint64_t>(before.entry(1, k)))
            << "entry " << k;
      }
      // The other terms get what the stratum gives without the constant one.
      const Totals without = recurse(base, leading, {beta[0], beta[2], beta[3]}, random, workspace);
      const int map[] = {0, 2, 3};
      EXPECT_NEAR(totals.logLikelihood - before.logLikelihood, without.logLikelihood,
                  1e-12 * std::max(1.0, std::abs(without.logLikelihood)));
      for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(totals.score[map[j]] - before.score[map[j]], without.score[j], 1e-9);
      }
    }
  }
}

TEST(RecursiveLikelihood, PredictorsWithoutMeaningGiveNotANumber) {
  // A value that is not a number, or one that makes a linear predictor far
  // beyond the range of any weight, makes the stratum's share not a number
  // (which the fit reports) rather than a result without meaning; its
  // neighbours in the workspace are not disturbed.
  struct Case {
    const char* what;
    double value;  // of term 1 in record 5
    double beta;   // of term 1
  };
  const Case kCases[] = {
      {"not a number", std::nan(""), 0.5},
      {"infinite", std::numeric_limits<double>::infinity(), 0.5},
      {"predictor of 10^300", 1.0e300, 1.0},
  };
  std::mt19937 random(11U);
  RecursionWorkspace workspace;
  for (const bool fourLanes : {true, false}) {
    const testing_support::LaneSetting lanes(fourLanes);
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message() << c.what << (fourLanes ? "" : ", two lanes"));
      Records records;
      for (int r = 0; r < 14; ++r) {
        records.push_back({0.1 * r, static_cast<double>(r % 3)});
      }
      records[5][0] = c.value;
      const Totals got = recurse(records, 6, {c.beta, -0.3}, random, workspace);
      EXPECT_TRUE(std::isnan(got.logLikelihood));
      EXPECT_TRUE(std::isnan(got.score[0]));
      EXPECT_TRUE(std::isnan(got.entry(1, 1)));
      // The next stratum is computed as if nothing had happened.
      const Records clean(records.begin() + 6, records.end());
      const Totals after = recurse(clean, 3, {0.5, -0.3}, random, workspace);
      const Expected expected = testing_support::enumerateSets(clean, 3, std::vector<double>{0.5, -0.3});
      expectRelative(after.logLikelihood, expected.logLikelihood, std::max(1.0L, std::abs(expected.logLikelihood)),
                     1e-12);
    }
  }
}

TEST(RecursiveLikelihood, RunsOfStrataHaveTheBitsOfOneCallEach) {
  // Strata beyond enumeration in runs of one shape from one to six long, so
  // that they are taken four (where the processor has the registers), two
  // and one at a time; some with a value that is not a number in one of
  // them. The run's totals must have the bits of one call per stratum.
  std::mt19937 random(20240703U);
  std::normal_distribution<double> normal(0.0, 1.0);
  const auto bits = [](double value) { return std::bit_cast<std::uint64_t>(value); };
  for (int trial = 0; trial < 120; ++trial) {
    const testing_support::LaneSetting lanes(trial % 2 == 0);
    const int p = 1 + trial / 2 % 8;
    std::vector<StratumExtent> strata;
    std::int32_t records = 0;
    while (strata.size() < 12) {
      const int n = 11 + static_cast<int>(random() % 30);
      const int m = 1 + static_cast<int>(random() % static_cast<unsigned>(n - 1));
      const int run = 1 + static_cast<int>(random() % 6);
      for (int r = 0; r < run; ++r) {
        strata.push_back({m, n, records});
        records += n;
      }
    }
    std::vector<double> rows(static_cast<std::size_t>(records * p));
    for (double& value : rows) {
      value = random() % 3 == 0 ? static_cast<double>(random() % 2) : normal(random);
    }
    if (trial % 5 == 0) {
      rows[static_cast<std::size_t>(strata[1].first * p)] = std::nan("");
    }
    std::vector<std::int32_t> order(static_cast<std::size_t>(p));
    std::iota(order.begin(), order.end(), 1);
    std::vector<double> beta(static_cast<std::size_t>(p));
    for (double& b : beta) {
      b = (trial % 3 == 0 ? 20.0 : 0.6) * normal(random);
    }
    const StrataData data{.rows = rows, .rowWidth = p, .termOrder = order};
    RecursionWorkspace workspace;
    Totals together(p);
    Totals alone(p);
    together.logLikelihood = alone.logLikelihood = -0.5 * trial;
    RecursiveLikelihood(beta, strata, data, workspace, together.view());
    for (const StratumExtent& stratum : strata) {
      RecursiveLikelihood(beta, {&stratum, 1}, data, workspace, alone.view());
    }
    SCOPED_TRACE(testing::Message() << "trial " << trial << ": p " << p);
    EXPECT_EQ(bits(together.logLikelihood), bits(alone.logLikelihood));
    for (int j = 0; j < p; ++j) {
      EXPECT_EQ(bits(together.score[j]), bits(alone.score[j])) << "score " << j;
    }
    for (std::size_t e = 0; e < together.information.size(); ++e) {
      EXPECT_EQ(bits(together.information[e]), bits(alone.information[e])) << "information " << e;
    }
    if (trial % 5 != 0) {
      EXPECT_TRUE(std::isfinite(together.logLikelihood));
    }
  }
}

TEST(RecursiveLikelihood, WorkspaceStartsOnACacheLineWhereverTheHeapPutsIt) {
  // Blocks of odd sizes between the workspace's allocations move where the
  // heap puts its parts; each must still start on a line of 64 bytes, so
  // that the four lanes of a cell never straddle two lines, and keep its
  // values as it grows.
  const auto onALine = [](const double* at) { return reinterpret_cast<std::uintptr_t>(at) % 64 == 0; };
  struct Case {
    std::int32_t setSize;
    std::int32_t p;
    bool third;
  };
  constexpr Case kCases[] = {{1, 1, false}, {8, 3, false}, {13, 5, true}, {40, 6, false}, {333, 20, true}};
  RecursionWorkspace workspace;
  std::vector<std::vector<char>> between;
  for (std::size_t c = 0; c < std::size(kCases); ++c) {
    between.emplace_back(8 + 24 * c);
    const Case& size = kCases[c];
    workspace.reserve(size.setSize, size.p, size.third);
    SCOPED_TRACE(testing::Message() << "sets of " << size.setSize << ", p " << size.p);
    EXPECT_TRUE(onALine(workspace.cells.data()));
    EXPECT_TRUE(onALine(workspace.shares.data()));
    EXPECT_TRUE(onALine(workspace.values.data()));
    EXPECT_TRUE(onALine(workspace.weights.data()));
    if (c > 0) {
      EXPECT_EQ(workspace.cells[0], 0.25 * static_cast<double>(c - 1));
    }
    workspace.cells[0] = 0.25 * static_cast<double>(c);
  }
}

// ln C(a, b).
long double logChoose(int a, int b) {
  return std::lgamma(a + 1.0L) - std::lgamma(b + 1.0L) - std::lgamma(a - b + 1.0L);
}

TEST(RecursiveLikelihood, LargeStratumMatchesTheClosedFormOfOneBinaryTerm) {
  // 200 records, k of them with the term 1, m leading. The sets of m
  // records with j ones weigh C(k, j) C(n - k, m - j) e^(beta j) in all,
  // so ln S, the mean and the variance of j follow in log space.
  struct Case {
    int m;
    int onesLeading;   // records with the term 1 among the leading ones
    int onesTrailing;  // and among the trailing ones
    double beta;
  };
  const Case kCases[] = {
      {100, 60, 20, 0.0},   {100, 60, 20, 0.45},  {100, 60, 20, -3.0},  {100, 60, 20, 300.0},
      {100, 60, 20, -300.0}, {100, 10, 70, 650.0}, {120, 90, 50, 0.8},   {120, 90, 50, -450.0},
      {30, 5, 100, 250.0},  {170, 100, 1, -0.3},
  };
  constexpr int kRecords = 200;
  RecursionWorkspace workspace;
  std::mt19937 random(7U);
  for (const bool fourLanes : {true, false}) {
    const testing_support::LaneSetting lanes(fourLanes);
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message() << "m " << c.m << ", ones " << c.onesLeading << "+" << c.onesTrailing << ", beta "
                                      << c.beta << (fourLanes ? "" : ", two lanes"));
      Records records;
      for (int r = 0; r < kRecords; ++r) {
        const bool leading = r < c.m;
        const int place = leading ? r : r - c.m;
        records.push_back({(leading ? place < c.onesLeading : place < c.onesTrailing) ? 1.0 : 0.0});
      }
      // Spread the ones through each group, so that the first record is not
      // special.
      std::shuffle(records.begin(), records.begin() + c.m, random);
      std::shuffle(records.begin() + c.m, records.end(), random);
      const int k = c.onesLeading + c.onesTrailing;
      std::vector<long double> logWeight;
      for (int j = std::max(0, c.m - (kRecords - k)); j <= std::min(k, c.m); ++j) {
        logWeight.push_back(logChoose(k, j) + logChoose(kRecords - k, c.m - j) + static_cast<long double>(c.beta) * j);
      }
      const long double top = *std::max_element(logWeight.begin(), logWeight.end());
      long double total = 0.0L;
      for (long double lw : logWeight) {
        total += std::exp(lw - top);
      }
      const int first = std::max(0, c.m - (kRecords - k));
      long double mean = 0.0L;
      for (std::size_t i = 0; i < logWeight.size(); ++i) {
        mean += std::exp(logWeight[i] - top) / total * (first + static_cast<int>(i));
      }
      long double variance = 0.0L;
      for (std::size_t i = 0; i < logWeight.size(); ++i) {
        const long double deviation = first + static_cast<int>(i) - mean;
        variance += std::exp(logWeight[i] - top) / total * deviation * deviation;
      }
      const long double logLikelihood = static_cast<long double>(c.beta) * c.onesLeading - top - std::log(total);

      const Totals got = recurse(records, c.m, {c.beta}, random, workspace);
      ASSERT_TRUE(std::isfinite(got.logLikelihood));
      expectRelative(got.logLikelihood, logLikelihood, std::max(1.0L, std::abs(logLikelihood)), 1e-11);
      expectRelative(got.score[0], c.onesLeading - mean, std::max(1.0L, std::abs(c.onesLeading - mean)), 1e-11);
      // The variance is accurate to rounding of the set sums' means: where
      // one configuration holds all but e^-300 of the weight it is that
      // rounding, far below any information a fit could use, and never
      // negative.
      expectRelative(got.information[0], variance, std::max(1.0L, variance), 1e-11);
      EXPECT_GE(got.information[0], 0.0);
    }
  }
}

}  // namespace
}  // namespace pellucida
