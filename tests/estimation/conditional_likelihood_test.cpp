#include "estimation/likelihood/enumerated_likelihood.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "estimation/likelihood/combination_generator.h"
#include "frozen_enumeration.h"
#include "lane_setting.h"
#include "set_enumeration.h"

namespace pellucida {
namespace {

using Records = std::vector<std::vector<double>>;  // one row of term values per record
using Coefficients = std::array<double, kMaxTerms>;

// Adds one stratum's contribution for the first p coefficients.
void addStratum(int p, const Coefficients& beta, const StratumExtent& stratum, const StrataData& data,
                LikelihoodTotals& totals) {
  ConditionalLikelihood(std::span<const double>(beta).first(static_cast<std::size_t>(p)),
                        std::span<const StratumExtent>(&stratum, 1), data, totals.view());
}

// A stratum held in memory, its leading records first.
struct TestStratum {
  Records records;
  std::int32_t leading = 0;
  std::vector<double> rows;
  std::vector<std::int32_t> order;

  TestStratum(Records r, std::int32_t m) : records(std::move(r)), leading(m) {
    for (const auto& record : records) {
      rows.insert(rows.end(), record.begin(), record.end());
    }
    order.resize(width());
    std::iota(order.begin(), order.end(), 1);
  }
  std::int32_t width() const { return static_cast<std::int32_t>(records.at(0).size()); }
  std::int32_t size() const { return static_cast<std::int32_t>(records.size()); }

  LikelihoodTotals add(const Coefficients& beta, LikelihoodTotals totals = {}) const {
    addStratum(width(), beta, {leading, size(), 0}, {.rows = rows, .rowWidth = width(), .termOrder = order}, totals);
    return totals;
  }
};

using testing_support::Expected;

Expected enumerate(const TestStratum& stratum, const Coefficients& beta) {
  return testing_support::enumerateSets(stratum.records, stratum.leading,
                                        std::span<const double>(beta).first(static_cast<std::size_t>(stratum.width())));
}

void expectClose(double actual, long double expected, double scale) {
  EXPECT_NEAR(actual, static_cast<double>(expected), 1e-12 * scale);
}

void expectMatchesEnumeration(const TestStratum& stratum, const Coefficients& beta) {
  const LikelihoodTotals got = stratum.add(beta);
  const Expected expected = enumerate(stratum, beta);
  const int p = stratum.width();
  expectClose(got.logLikelihood, expected.logLikelihood, std::max(1.0, std::abs(got.logLikelihood)));
  for (int j = 0; j < p; ++j) {
    EXPECT_TRUE(std::isfinite(got.score[j]));
    expectClose(got.score[j], expected.score[j], 10.0);
    for (int k = 0; k <= j; ++k) {
      EXPECT_TRUE(std::isfinite(got.information(j + 1, k + 1)));
      expectClose(got.information(j + 1, k + 1), expected.information[j][k], 10.0);
    }
  }
}

// Ten records, five leading, three terms: 252 sets.
TestStratum tenRecords() {
  return TestStratum({{0.3, 1, 2},
                      {-1.1, 0, 0},
                      {0.8, 1, 4},
                      {1.7, 0, 1},
                      {-0.4, 1, 3},
                      {0.2, 0, 0},
                      {-2.3, 1, 2},
                      {0.9, 0, 1},
                      {1.4, 1, 0},
                      {-0.6, 0, 3}},
                     5);
}

TEST(ConditionalLikelihood, MatchedPairClosedForm) {
  const TestStratum pair({{0.7, 1.5}, {-1.2, 0.3}}, 1);
  const Coefficients beta = {0.4, -0.9};
  const double eta1 = 0.4 * 0.7 - 0.9 * 1.5;
  const double eta2 = 0.4 * -1.2 - 0.9 * 0.3;
  const double p1 = std::exp(eta1) / (std::exp(eta1) + std::exp(eta2));
  const double p2 = 1.0 - p1;
  const LikelihoodTotals got = pair.add(beta);
  EXPECT_NEAR(got.logLikelihood, eta1 - std::log(std::exp(eta1) + std::exp(eta2)), 1e-15);
  // Score: the first record's values less their expectation; information:
  // p1 p2 times the products of the differences.
  const double d1 = 0.7 - -1.2;
  const double d2 = 1.5 - 0.3;
  EXPECT_NEAR(got.score[0], p2 * d1, 1e-15);
  EXPECT_NEAR(got.score[1], p2 * d2, 1e-15);
  EXPECT_NEAR(got.information(1, 1), p1 * p2 * d1 * d1, 1e-15);
  EXPECT_NEAR(got.information(2, 1), p1 * p2 * d2 * d1, 1e-15);
  EXPECT_NEAR(got.information(2, 2), p1 * p2 * d2 * d2, 1e-15);
}

TEST(ConditionalLikelihood, AgreesWithDirectEnumeration) {
  const Records ten = tenRecords().records;
  struct Case {
    const char* what;
    TestStratum stratum;
    Coefficients beta;
  };
  const Case kCases[] = {
      {"5 of 10", tenRecords(), {0.7, -0.5, 0.3}},
      {"1 of 10", TestStratum(ten, 1), {-1.2, 0.8, 0.25}},
      {"9 of 10", TestStratum(ten, 9), {0.4, 1.1, -0.6}},
      {"3 of 7", TestStratum(Records(ten.begin(), ten.begin() + 7), 3), {1.5, 0.0, -0.2}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    expectMatchesEnumeration(c.stratum, c.beta);
  }
}

TEST(ConditionalLikelihood, StratumWithoutOneOfTheGroupsAddsNothing) {
  const Records records = {{0.5, 2}, {1.5, 1}, {-0.5, 0}};
  LikelihoodTotals before;
  before.logLikelihood = -3.25;
  before.score = {0.5, -1.5};
  before.information(1, 1) = 2.0;
  before.information(2, 1) = 0.25;
  before.information(2, 2) = 1.0;
  for (std::int32_t leading : {0, 3}) {
    SCOPED_TRACE(leading);
    const LikelihoodTotals after = TestStratum(records, leading).add({0.3, 0.2}, before);
    EXPECT_EQ(after.logLikelihood, before.logLikelihood);
    EXPECT_EQ(after.score, before.score);
    EXPECT_EQ(after.information.entries, before.information.entries);
  }
}

TEST(ConditionalLikelihood, AtZeroCoefficientsEverySetWeighsTheSame) {
  const TestStratum stratum = tenRecords();
  const LikelihoodTotals got = stratum.add({});
  EXPECT_NEAR(got.logLikelihood, -std::log(252.0), 1e-13);
  // Every record belongs to half of the sets, so each term's mean set sum
  // is half the stratum's total; the covariance of the set sums of m out of
  // n records is m (n - m) / (n (n - 1)) times the records' scatter.
  for (int j = 0; j < 3; ++j) {
    double total = 0.0;
    double observed = 0.0;
    for (int r = 0; r < 10; ++r) {
      total += stratum.records[r][j];
      observed += r < 5 ? stratum.records[r][j] : 0.0;
    }
    EXPECT_NEAR(got.score[j], observed - total / 2.0, 1e-12);
    for (int k = 0; k <= j; ++k) {
      double scatter = 0.0;
      double totalK = 0.0;
      for (int r = 0; r < 10; ++r) {
        totalK += stratum.records[r][k];
      }
      for (int r = 0; r < 10; ++r) {
        scatter += (stratum.records[r][j] - total / 10.0) * (stratum.records[r][k] - totalK / 10.0);
      }
      EXPECT_NEAR(got.information(j + 1, k + 1), 25.0 / 90.0 * scatter, 1e-12);
    }
  }
  // A stratum's contribution to the log-likelihood is never positive.
  EXPECT_LE(stratum.add({0.7, -0.5, 0.3}).logLikelihood, 0.0);
}

// The documented computation written out plainly: plain weights, sums kept
// by one-in one-out steps, and the contribution added at the end. In a
// stratum without overflow the likelihood must give exactly these bits.
LikelihoodTotals documentedComputation(const TestStratum& stratum, const Coefficients& beta) {
  const int n = stratum.size();
  const int m = stratum.leading;
  const int p = stratum.width();
  auto x = [&](int r, int j) { return stratum.records.at(r).at(j); };
  LikelihoodTotals totals;
  std::vector<double> s(p, 0.0), a(p, 0.0);
  std::vector<double> b(kMaxPackedEntries, 0.0);
  double t = 0.0;
  double eta = 0.0;
  for (int j = 0; j < p; ++j) {
    for (int r = 0; r < m; ++r) {
      s[j] = s[j] + x(r, j);
      eta = eta + x(r, j) * beta[j];
    }
  }
  CombinationGenerator generator;
  generator.start(n, m);
  CombinationStep step;
  bool first = true;
  for (;;) {
    const double w = std::exp(eta);
    t = t + w;
    if (first) {
      totals.logLikelihood = totals.logLikelihood + std::log(t);
      for (int j = 0; j < p; ++j) {
        totals.score[j] = totals.score[j] + s[j];
      }
      first = false;
    }
    for (int j = 0; j < p; ++j) {
      a[j] = a[j] + s[j] * w;
      for (int k = 0; k <= j; ++k) {
        b[PackedSymmetricMatrix::index(j + 1, k + 1)] += s[j] * s[k] * w;
      }
    }
    if (!generator.next(step)) {
      break;
    }
    for (int j = 0; j < p; ++j) {
      const double d = x(n - step.in, j) - x(n - step.out, j);
      s[j] = s[j] + d;
      eta = eta + beta[j] * d;
    }
  }
  totals.logLikelihood = totals.logLikelihood - std::log(t);
  for (int j = 0; j < p; ++j) {
    totals.score[j] = totals.score[j] - a[j] / t;
    for (int k = 0; k <= j; ++k) {
      totals.information(j + 1, k + 1) += (b[PackedSymmetricMatrix::index(j + 1, k + 1)] * t - a[j] * a[k]) / (t * t);
    }
  }
  return totals;
}

TEST(ConditionalLikelihood, OrdinaryStratumGivesTheDocumentedBits) {
  const TestStratum stratum = tenRecords();
  for (const Coefficients& beta : {Coefficients{}, Coefficients{0.7, -0.5, 0.3}, Coefficients{3.0, -2.0, 1.5}}) {
    const LikelihoodTotals got = stratum.add(beta);
    const LikelihoodTotals expected = documentedComputation(stratum, beta);
    EXPECT_EQ(got.logLikelihood, expected.logLikelihood);
    EXPECT_EQ(got.score, expected.score);
    EXPECT_EQ(got.information.entries, expected.information.entries);
  }
}

TEST(ConditionalLikelihood, TermConstantWithinTheStratumAddsExactlyNothing) {
  // Term 2 is a matching variable: one non-integer value for the whole
  // stratum. Its score and its row and column of the information stay
  // exactly zero, at any coefficients; the other terms get exactly what
  // they get without it when its coefficient is 0.
  Records with = tenRecords().records;
  Records without = with;
  for (auto& record : with) {
    record.insert(record.begin() + 1, 47.3);
  }
  const TestStratum matched(with, 5);
  const TestStratum plain(without, 5);
  for (const Coefficients& beta : {Coefficients{}, Coefficients{0.7, 0.0, -0.5, 0.3}, Coefficients{0.7, 0.21, -0.5, 0.3}}) {
    const LikelihoodTotals got = matched.add(beta);
    EXPECT_EQ(got.score[1], 0.0);
    for (int k = 1; k <= 4; ++k) {
      EXPECT_EQ(got.information(std::max(2, k), std::min(2, k)), 0.0) << "entry " << k;
    }
    if (beta[1] == 0.0) {
      const LikelihoodTotals reference = plain.add({beta[0], beta[2], beta[3]});
      EXPECT_EQ(got.logLikelihood, reference.logLikelihood);
      const int map[] = {1, 3, 4};
      for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(got.score[map[j] - 1], reference.score[j]);
        for (int k = 0; k <= j; ++k) {
          EXPECT_EQ(got.information(map[j], map[k]), reference.information(j + 1, k + 1));
        }
      }
    } else {
      expectMatchesEnumeration(matched, beta);
    }
  }
}

TEST(ConditionalLikelihood, WeightsBeyondTheRangeOfDoublesStayFiniteAndCorrect) {
  // Term 1 has the value 8 in every record: with three leading records its
  // coefficient moves every set's linear predictor by 24 times itself,
  // which changes no ratio of weights. Near +800 exp overflows, near -800
  // every weight underflows, near +400 the squared weight total overflows;
  // and a set far below the others leaves the observed set a weight of 0.
  struct Case {
    const char* what;
    Coefficients beta;
  };
  const Case kCases[] = {
      {"about +800", {33.3, 0.9, 0.4, -0.3}},
      {"about -800", {-33.3, 0.9, 0.4, -0.3}},
      {"about +400", {16.7, 0.9, 0.4, -0.3}},
      {"observed set far below", {0.0, -400.0, 0.4, -0.3}},
  };
  Records records = tenRecords().records;
  for (auto& record : records) {
    record.insert(record.begin(), 8.0);
  }
  const TestStratum stratum(records, 3);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    expectMatchesEnumeration(stratum, c.beta);
  }
}

TEST(ConditionalLikelihood, SetsNegligibleBesideTheHeaviestStillCount) {
  // A pair whose case has the larger value, at coefficients that make the
  // case's weight more than 2^53 times the control's. With q = exp(-beta)
  // the score is q / (1 + q) and the information q / (1 + q)^2: tiny, not
  // zero, and they keep a fit on separated data moving.
  const TestStratum pair({{1.0}, {0.0}}, 1);
  for (double beta : {38.0, 60.0, 700.0}) {
    SCOPED_TRACE(beta);
    const LikelihoodTotals got = pair.add({beta});
    const double q = std::exp(-beta);
    EXPECT_LE(got.logLikelihood, 0.0);
    EXPECT_GE(got.logLikelihood, -q);
    EXPECT_NEAR(got.score[0], q, 1e-13 * q);
    EXPECT_NEAR(got.information(1, 1), q, 1e-13 * q);
  }
}

// The bits of a double, so that two results compare equal only when every
// bit agrees, not-a-number included.
std::uint64_t bits(double value) { return std::bit_cast<std::uint64_t>(value); }

// The stratum's totals at `beta` as a fit adds them, keeping what it finds
// of the stratum's values: the first visit examines them, and a second,
// from the findings, must give the same bits.
LikelihoodTotals addExamined(const TestStratum& stratum, const Coefficients& beta) {
  std::array<std::uint64_t, 1> findings{};
  const StratumExtent extent{stratum.leading, stratum.size(), 0};
  const auto add = [&] {
    LikelihoodTotals totals;
    ConditionalLikelihood(std::span<const double>(beta).first(static_cast<std::size_t>(stratum.width())),
                          {&extent, 1}, {.rows = stratum.rows, .rowWidth = stratum.width(), .termOrder = stratum.order},
                          totals.view(), findings);
    return totals;
  };
  const LikelihoodTotals first = add();
  EXPECT_TRUE(examined(findings[0]));
  const LikelihoodTotals again = add();
  EXPECT_EQ(bits(again.logLikelihood), bits(first.logLikelihood));
  for (std::int32_t j = 0; j < stratum.width(); ++j) {
    EXPECT_EQ(bits(again.score[static_cast<std::size_t>(j)]), bits(first.score[static_cast<std::size_t>(j)]));
  }
  for (std::size_t e = 0; e < first.information.entries.size(); ++e) {
    EXPECT_EQ(bits(again.information.entries[e]), bits(first.information.entries[e]));
  }
  return again;
}

TEST(ConditionalLikelihood, AConstantAddedToATermChangesNothing) {
  // Term 3 of the ten records (whole numbers, spread 4) plus a constant far
  // beyond its spread, and a fourth term of one value throughout the
  // stratum, that constant, with a coefficient that moves every linear
  // predictor by several times 10^8. Measured from the first record, every
  // offset gives the same differences and so the same bits, and those are
  // the likelihood of the values without the offset; once the offset
  // spoiled the information (B T - A A) and the weights.
  const double kOffsets[] = {1.0e8, 1.0e9, 1.7e9, 1.0e10};
  const Coefficients beta = {0.7, -0.5, 0.3, 1.3};
  const auto withOffset = [](double offset) {
    Records records = tenRecords().records;
    for (auto& record : records) {
      record[2] += offset;
      record.push_back(offset);
    }
    return TestStratum(records, 5);
  };
  const LikelihoodTotals first = addExamined(withOffset(kOffsets[0]), beta);
  for (const double offset : kOffsets) {
    SCOPED_TRACE(offset);
    const LikelihoodTotals got = addExamined(withOffset(offset), beta);
    EXPECT_EQ(got.logLikelihood, first.logLikelihood);
    EXPECT_EQ(got.score, first.score);
    EXPECT_EQ(got.information.entries, first.information.entries);
  }
  // The enumeration without the offset, the fourth term at 0.
  const Expected plain = enumerate(withOffset(0.0), beta);
  expectClose(first.logLikelihood, plain.logLikelihood, 1.0);
  for (int j = 0; j < 4; ++j) {
    expectClose(first.score[j], plain.score[j], 10.0);
    for (int k = 0; k <= j; ++k) {
      expectClose(first.information(j + 1, k + 1), plain.information[j][k], 10.0);
    }
  }
  // Within the bound the values are visited as they are, to the documented
  // computation's bits.
  const TestStratum near = withOffset(4096.0);
  const LikelihoodTotals asTheyAre = near.add(beta);
  const LikelihoodTotals examined = addExamined(near, beta);
  EXPECT_EQ(examined.logLikelihood, asTheyAre.logLikelihood);
  EXPECT_EQ(examined.score, asTheyAre.score);
  EXPECT_EQ(examined.information.entries, asTheyAre.information.entries);
}

void expectSameBits(const LikelihoodTotals& got, const LikelihoodTotals& expected) {
  EXPECT_EQ(bits(got.logLikelihood), bits(expected.logLikelihood));
  for (std::size_t j = 0; j < got.score.size(); ++j) {
    EXPECT_EQ(bits(got.score[j]), bits(expected.score[j])) << "score " << j;
  }
  for (std::size_t e = 0; e < got.information.entries.size(); ++e) {
    EXPECT_EQ(bits(got.information.entries[e]), bits(expected.information.entries[e])) << "information " << e;
  }
}

// Whether the frozen computation visits the stratum a second time, from its
// heaviest set.
bool usesFallback(int p, const Coefficients& beta, const StratumExtent& extent, const StrataData& data) {
  if (extent.leadingCount * (extent.recordCount - extent.leadingCount) == 0) {
    return false;
  }
  frozen::detail::StratumValues x{};
  std::array<bool, kMaxTerms> constant{};
  for (int j = 0; j < p; ++j) {
    for (int r = 0; r < extent.recordCount; ++r) {
      x[r][j] = data.rows[static_cast<std::size_t>(r * data.rowWidth + data.termOrder[j] - 1)];
    }
    constant[j] = std::all_of(x.begin(), x.begin() + extent.recordCount, [&](const auto& row) { return row[j] == x[0][j]; });
  }
  frozen::detail::SetTotals sets;
  frozen::detail::Contribution share;
  frozen::detail::visitSets(p, beta, x, extent.recordCount, extent.leadingCount, {}, sets);
  const bool finite = frozen::detail::formContribution(p, sets, constant, share);
  return (!finite || sets.weightTotal == sets.heaviestWeight) && std::isfinite(sets.largestPredictor);
}

TEST(ConditionalLikelihood, EveryResultHasTheBitsOfTheFrozenComputation) {
  // Random strata of every shape and size of model: continuous, integer and
  // constant terms, rows wider than the model and read out of order, and
  // coefficients from small to far beyond the range of the exponential, so
  // that the fallback from the heaviest set runs too.
  std::mt19937 random(20240613U);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_int_distribution<int> small(0, 4);
  const double kScales[] = {0.0, 0.1, 1.0, 8.0, 60.0, 400.0};
  int fallbacks = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const int p = 1 + trial % kMaxTerms;
    const int n = 1 + static_cast<int>(random() % kMaxStratumSize);
    const int m = static_cast<int>(random() % static_cast<unsigned>(n + 1));
    const int width = p + static_cast<int>(random() % 3);
    std::vector<double> rows(static_cast<std::size_t>(n * width));
    std::vector<int> kind(static_cast<std::size_t>(width));
    for (int& k : kind) {
      k = static_cast<int>(random() % 3);
    }
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < width; ++c) {
        const double value = kind[c] == 0 ? normal(random) : kind[c] == 1 ? small(random) : 2.5;
        rows[static_cast<std::size_t>(r * width + c)] = value;
      }
    }
    std::vector<std::int32_t> order(static_cast<std::size_t>(width));
    std::iota(order.begin(), order.end(), 1);
    std::shuffle(order.begin(), order.end(), random);
    Coefficients beta{};
    const double scale = kScales[random() % std::size(kScales)];
    for (int j = 0; j < p; ++j) {
      beta[j] = scale * normal(random);
    }
    LikelihoodTotals start;
    start.logLikelihood = -1.25 * trial;
    for (int j = 0; j < p; ++j) {
      start.score[j] = 0.5 * j;
    }
    for (int e = 0; e < p * (p + 1) / 2; ++e) {
      start.information.entries[e] = 0.25 * e;
    }
    const StratumExtent extent{m, n, 0};
    const StrataData data{.rows = rows, .rowWidth = width,
                          .termOrder = std::span<const std::int32_t>(order).first(static_cast<std::size_t>(p))};
    LikelihoodTotals got = start;
    LikelihoodTotals expected = start;
    addStratum(p, beta, extent, data, got);
    frozen::ConditionalLikelihood(p, beta, extent, data, expected);
    SCOPED_TRACE(testing::Message() << "trial " << trial << ": p " << p << ", n " << n << ", m " << m);
    expectSameBits(got, expected);
    fallbacks += usesFallback(p, beta, extent, data) ? 1 : 0;
  }
  EXPECT_GT(fallbacks, 300);  // strata beyond the exponential's range were among them
}

// Term values of the runs of strata below, row by row: each term normal, a
// small count or a constant. The draws are taken in a fixed order, so that
// each trial is the same on every run.
std::vector<double> randomTermRows(std::mt19937& random, std::normal_distribution<double>& normal, int records,
                                   int p) {
  std::vector<double> rows(static_cast<std::size_t>(records * p));
  for (int c = 0; c < p; ++c) {
    const int kind = static_cast<int>(random() % 3);
    for (int r = 0; r < records; ++r) {
      rows[static_cast<std::size_t>(r * p + c)] = kind == 0 ? normal(random) : kind == 1 ? random() % 5 : 1.5;
    }
  }
  return rows;
}

// Coefficients from zero to far beyond the exponential's range.
Coefficients randomCoefficients(std::mt19937& random, std::normal_distribution<double>& normal, int p) {
  static constexpr double kScales[] = {0.0, 0.3, 2.0, 60.0, 400.0};
  Coefficients beta{};
  const double scale = kScales[random() % std::size(kScales)];
  for (int j = 0; j < p; ++j) beta[j] = scale * normal(random);
  return beta;
}

TEST(ConditionalLikelihood, TwoStrataTogetherHaveTheBitsOfTheFrozenComputation) {
  // Two strata at a time, as the fit takes them: of one shape (visited side
  // by side) or of two, with every kind of term and coefficients far
  // beyond the exponential's range, added in their order.
  std::mt19937 random(20240618U);
  std::normal_distribution<double> normal(0.0, 1.0);
  for (int trial = 0; trial < 1500; ++trial) {
    const int p = 1 + trial % 8;
    const int n = 2 + static_cast<int>(random() % (kMaxStratumSize - 1));
    const int m = static_cast<int>(random() % static_cast<unsigned>(n + 1));
    const bool sameShape = trial % 5 != 0;
    const int secondN = sameShape ? n : 1 + static_cast<int>(random() % kMaxStratumSize);
    const int secondM = sameShape ? m : static_cast<int>(random() % static_cast<unsigned>(secondN + 1));
    const std::vector<double> rows = randomTermRows(random, normal, n + secondN, p);
    std::vector<std::int32_t> order(static_cast<std::size_t>(p));
    std::iota(order.begin(), order.end(), 1);
    const Coefficients beta = randomCoefficients(random, normal, p);
    const StratumExtent first{m, n, 0};
    const StratumExtent second{secondM, secondN, n};
    const StrataData data{.rows = rows, .rowWidth = p, .termOrder = order};
    LikelihoodTotals got;
    LikelihoodTotals expected;
    got.logLikelihood = expected.logLikelihood = -0.5 * trial;
    const std::array<StratumExtent, 2> strata{first, second};
    ConditionalLikelihood(std::span<const double>(beta).first(static_cast<std::size_t>(p)), strata, data, got.view());
    frozen::ConditionalLikelihood(p, beta, first, data, expected);
    frozen::ConditionalLikelihood(p, beta, second, data, expected);
    SCOPED_TRACE(testing::Message() << "trial " << trial << ": p " << p << ", " << m << " of " << n << " and "
                                    << secondM << " of " << secondN);
    expectSameBits(got, expected);
  }
}

TEST(ConditionalLikelihood, RunsOfStrataHaveTheBitsOfTheFrozenComputation) {
  // The strata of a fit in one call: runs of one shape from one to nine
  // strata long, so that strata are visited four (where the processor has
  // the registers), two and one at a time,
  // with every kind of term and coefficients from small to far beyond the
  // exponential's range (the fallback from the heaviest set runs in every
  // lane), added in their order.
  std::mt19937 random(20240702U);
  std::normal_distribution<double> normal(0.0, 1.0);
  int fallbacks = 0;
  for (int trial = 0; trial < 800; ++trial) {
    // Every other trial as a processor without four lanes runs it.
    const testing_support::LaneSetting lanes(trial % 2 == 0);
    const int p = 1 + trial / 2 % 8;
    std::vector<StratumExtent> strata;
    std::int32_t records = 0;
    while (strata.size() < 24) {
      const int n = 1 + static_cast<int>(random() % kMaxStratumSize);
      const int m = static_cast<int>(random() % static_cast<unsigned>(n + 1));
      const int run = 1 + static_cast<int>(random() % 9);
      for (int r = 0; r < run; ++r) {
        strata.push_back({m, n, records});
        records += n;
      }
    }
    const std::vector<double> rows = randomTermRows(random, normal, records, p);
    std::vector<std::int32_t> order(static_cast<std::size_t>(p));
    std::iota(order.begin(), order.end(), 1);
    const Coefficients beta = randomCoefficients(random, normal, p);
    const StrataData data{.rows = rows, .rowWidth = p, .termOrder = order};
    LikelihoodTotals got;
    LikelihoodTotals expected;
    got.logLikelihood = expected.logLikelihood = -0.5 * trial;
    ConditionalLikelihood(std::span<const double>(beta).first(static_cast<std::size_t>(p)), strata, data, got.view());
    for (const StratumExtent& stratum : strata) {
      frozen::ConditionalLikelihood(p, beta, stratum, data, expected);
      const std::vector<double> own(rows.begin() + stratum.first * p,
                                    rows.begin() + (stratum.first + stratum.recordCount) * p);
      fallbacks += usesFallback(p, beta, {stratum.leadingCount, stratum.recordCount, 0},
                                {.rows = own, .rowWidth = p, .termOrder = order})
                       ? 1
                       : 0;
    }
    SCOPED_TRACE(testing::Message() << "trial " << trial << ": p " << p);
    expectSameBits(got, expected);
  }
  EXPECT_GT(fallbacks, 2000);
}

}  // namespace
}  // namespace pellucida
