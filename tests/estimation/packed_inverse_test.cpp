/*
 * Tests the routines that invert a symmetric matrix and factor it by Cholesky. Both work on packed
 * lower-triangle storage indexed from 1. Dense row lists are packed, and the routines get their
 * entries and the order. The checks are that the product with the input is the identity on the
 * kept rows, that L times its transpose rebuilds the input, and that the outcome's fault and
 * rankDeficiency report bad orders, indefinite input and zero pivots.
 */
#include "estimation/fit/packed_inverse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace pellucida {
namespace {

using Dense = std::vector<std::vector<double>>;

// Only entries with k <= j are copied, so anything above the diagonal of a is ignored and a must
// be symmetric for a check to mean anything.
PackedSymmetricMatrix pack(const Dense& a) {
  PackedSymmetricMatrix packed(static_cast<std::int32_t>(a.size()));
  for (int j = 1; j <= static_cast<int>(a.size()); ++j) {
    for (int k = 1; k <= j; ++k) {
      packed(j, k) = a[j - 1][k - 1];
    }
  }
  return packed;
}

// Either triangle can be read: the indices are swapped into the stored lower one, so entry(c, 2,
// 5) reads c(5, 2).
double entry(const PackedSymmetricMatrix& c, int j, int k) { return j >= k ? c(j, k) : c(k, j); }

// A times C, which must be the identity.
void expectIdentityProduct(const Dense& a, const PackedSymmetricMatrix& c, const std::vector<int>& keep) {
  // Only indices in keep enter the sum, so a row and column left at zero for a dropped pivot stay
  // out of the product.
  for (int i : keep) {
    for (int j : keep) {
      double sum = 0.0;
      for (int k : keep) {
        sum += a[i - 1][k - 1] * entry(c, k, j);
      }
      EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-12) << "row " << i << ", column " << j;
    }
  }
}

const Dense kPositiveDefinite = {
    {4.0, 1.2, -0.6, 0.3, 0.9},
    {1.2, 3.0, 0.5, -0.7, 0.1},
    {-0.6, 0.5, 2.5, 0.4, -0.2},
    {0.3, -0.7, 0.4, 1.8, 0.6},
    {0.9, 0.1, -0.2, 0.6, 2.2},
};

TEST(InvertSymmetricPacked, PositiveDefiniteGivesTheInverse) {
  // The storage is sized for kMaxTerms while order 5 is passed separately, so the routine must
  // work in the leading part of larger buffers.
  PackedSymmetricMatrix c(kMaxTerms);
  std::vector<double> work(kMaxTerms);
  const PackedSymmetricMatrix a = pack(kPositiveDefinite);
  const PackedInverseOutcome outcome = invertSymmetricPacked(a.entries, 5, c.entries, work);
  EXPECT_EQ(outcome.fault, 0);
  EXPECT_EQ(outcome.rankDeficiency, 0);
  expectIdentityProduct(kPositiveDefinite, c, {1, 2, 3, 4, 5});
}

TEST(FactorCholeskyPacked, FactorReproducesTheMatrix) {
  PackedSymmetricMatrix l(kMaxTerms);
  const PackedInverseOutcome outcome = factorCholeskyPacked(pack(kPositiveDefinite).entries, 5, l.entries);
  ASSERT_EQ(outcome.fault, 0);
  for (int i = 1; i <= 5; ++i) {
    // A factor of a positive definite matrix has every diagonal entry positive.
    EXPECT_GT(l(i, i), 0.0);
    for (int j = 1; j <= i; ++j) {
      double sum = 0.0;
      for (int k = 1; k <= j; ++k) {
        sum += l(i, k) * l(j, k);
      }
      EXPECT_NEAR(sum, kPositiveDefinite[i - 1][j - 1], 1e-14);
    }
  }
}

// Zeroing row and column 3 leaves one zero pivot, which counts as rank deficiency rather than a
// fault.
TEST(InvertSymmetricPacked, ZeroRowAndColumnGiveAZeroPivot) {
  Dense a = kPositiveDefinite;
  for (int k = 0; k < 5; ++k) {
    a[2][k] = 0.0;
    a[k][2] = 0.0;
  }
  PackedSymmetricMatrix c(kMaxTerms);
  std::vector<double> work(kMaxTerms);
  const PackedInverseOutcome outcome = invertSymmetricPacked(pack(a).entries, 5, c.entries, work);
  EXPECT_EQ(outcome.fault, 0);
  EXPECT_EQ(outcome.rankDeficiency, 1);
  for (int k = 1; k <= 5; ++k) {
    EXPECT_EQ(entry(c, 3, k), 0.0);
    EXPECT_EQ(entry(c, k, 3), 0.0);
  }
  // The rest is the inverse of rows and columns 1, 2, 4 and 5.
  expectIdentityProduct(a, c, {1, 2, 4, 5});
}

TEST(InvertSymmetricPacked, SmallNegativeRemainderIsAZeroPivot) {
  // The second diagonal remainder is -1e-9: negative, but within the
  // tolerance of the diagonal entry.
  const Dense a = {{1.0, 1.0}, {1.0, 1.0 - 1e-9}};
  PackedSymmetricMatrix c(kMaxTerms);
  std::vector<double> work(kMaxTerms);
  const PackedInverseOutcome outcome = invertSymmetricPacked(pack(a).entries, 2, c.entries, work);
  EXPECT_EQ(outcome.fault, 0);
  EXPECT_EQ(outcome.rankDeficiency, 1);
  // With the second pivot dropped, the inverse is that of the leading 1 by 1 block: 1 / 1.0 = 1.
  EXPECT_EQ(c(1, 1), 1.0);
  EXPECT_EQ(c(2, 1), 0.0);
  EXPECT_EQ(c(2, 2), 0.0);
}

TEST(InvertSymmetricPacked, NotPositiveSemiDefiniteIsAFault) {
  struct Case {
    const char* what;
    Dense a;
  };
  // In the first case the remainder is 0.5 - 1 * 1 = -0.5. In the last, the first pivot is zero
  // but the entry below it is 1.
  const Case kCases[] = {
      {"negative remainder beyond the tolerance", {{1.0, 1.0}, {1.0, 0.5}}},
      {"negative diagonal", {{-1.0}}},
      {"off-diagonal entry below a zero pivot", {{0.0, 1.0}, {1.0, 1.0}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    PackedSymmetricMatrix inverse(kMaxTerms);
    std::vector<double> work(kMaxTerms);
    EXPECT_EQ(invertSymmetricPacked(pack(c.a).entries, static_cast<int>(c.a.size()), inverse.entries, work).fault, 2);
  }
}

TEST(InvertSymmetricPacked, OrderOneAndOrderOutOfRange) {
  PackedSymmetricMatrix c(kMaxTerms);
  std::vector<double> work(kMaxTerms);
  // For order one the inverse is exactly 1 / 4 = 0.25.
  const PackedInverseOutcome one = invertSymmetricPacked(pack({{4.0}}).entries, 1, c.entries, work);
  EXPECT_EQ(one.fault, 0);
  EXPECT_EQ(c(1, 1), 0.25);
  // Orders 0 and kMaxTerms + 1 fall outside 1 to kMaxTerms and give fault 1.
  EXPECT_EQ(invertSymmetricPacked(pack({{4.0}}).entries, 0, c.entries, work).fault, 1);
  EXPECT_EQ(factorCholeskyPacked(pack({{4.0}}).entries, 0, c.entries).fault, 1);
  EXPECT_EQ(invertSymmetricPacked(pack({{4.0}}).entries, kMaxTerms + 1, c.entries, work).fault, 1);
}

// EXPECT_EQ pins the tolerance to this exact double value.
TEST(PivotTolerance, IsTheSinglePrecisionValue) { EXPECT_EQ(kPivotTolerance, 9.9999999747524271E-7); }

}  // namespace
}  // namespace pellucida
