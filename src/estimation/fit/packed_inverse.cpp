/*
 * Factors a packed symmetric matrix as L L^T row by row, then turns that factor, in the same
 * storage, into the generalised inverse, working from the last column back. invertSymmetricPacked
 * calls factorCholeskyPacked with its own output as the factor, so after a factorisation fault
 * that output holds a partly written factor. Pivots that the PivotRule judges zero are counted in
 * rankDeficiency and become zero rows and columns of the inverse.
 */
#include "estimation/fit/packed_inverse.h"

#include <algorithm>
#include <cmath>

namespace pellucida {

namespace {

// Entry (j, k), 1 <= k <= j, of a packed matrix.
std::size_t at(std::int32_t j, std::int32_t k) { return PackedSymmetricMatrix::index(j, k); }

bool fits(std::span<const double> packed, std::int32_t p) {
  return packed.size() >= PackedSymmetricMatrix::packedEntries(p);
}

}  // namespace

PackedInverseOutcome factorCholeskyPacked(std::span<const double> matrix, std::int32_t p, std::span<double> factor,
                                          const PivotRule& rule) {
  PackedInverseOutcome outcome;
  if (p < 1 || !fits(matrix, p) || !fits(factor, p)) {
    outcome.fault = 1;
    return outcome;
  }
  const auto a = [matrix](std::int32_t j, std::int32_t k) { return matrix[at(j, k)]; };
  const auto l = [factor](std::int32_t j, std::int32_t k) -> double& { return factor[at(j, k)]; };
  const double eta = rule.diagonal;
  for (std::int32_t c = 1; c <= p; ++c) {
    const double x = rule.crossSquared * a(c, c);
    for (std::int32_t r = 1; r < c; ++r) {
      double w = a(c, r);
      for (std::int32_t i = 1; i < r; ++i) {
        w = w - l(r, i) * l(c, i);
      }
      // Below a zero pivot r, the entry is dropped when w^2 is within crossSquared A(c,c) A(r,r),
      // and is a fault otherwise.
      if (l(r, r) != 0.0) {
        l(c, r) = w / l(r, r);
      } else if (w * w > std::abs(x * a(r, r))) {
        outcome.fault = 2;
        return outcome;
      } else {
        l(c, r) = 0.0;
      }
    }
    double w = a(c, c);
    for (std::int32_t i = 1; i < c; ++i) {
      w = w - l(c, i) * l(c, i);
    }
    // A remainder within `diagonal` of A(c,c) is a zero pivot. For a = [4, 2, 5], L is [2; 1, 2],
    // and the last remainder, 5 - 1 = 4, is far above it.
    if (std::abs(w) <= std::abs(eta * a(c, c))) {
      l(c, c) = 0.0;
      ++outcome.rankDeficiency;
    } else if (w < 0.0) {
      outcome.fault = 2;
      return outcome;
    } else {
      l(c, c) = std::sqrt(w);
    }
  }
  outcome.fault = 0;
  return outcome;
}

PackedInverseOutcome invertSymmetricPacked(std::span<const double> matrix, std::int32_t p, std::span<double> inverse,
                                           std::span<double> work, const PivotRule& rule) {
  PackedInverseOutcome outcome;
  if (p < 1 || !fits(matrix, p) || !fits(inverse, p) || work.size() < static_cast<std::size_t>(p)) {
    outcome.fault = 1;
    return outcome;
  }
  outcome = factorCholeskyPacked(matrix, p, inverse, rule);
  if (outcome.fault != 0) {
    return outcome;
  }
  const auto c = [inverse](std::int32_t j, std::int32_t k) -> double& { return inverse[at(j, k)]; };
  const auto w = [work](std::int32_t k) -> double& { return work[static_cast<std::size_t>(k - 1)]; };
  for (std::int32_t r = p; r >= 1; --r) {
    if (c(r, r) == 0.0) {
      for (std::int32_t i = r; i <= p; ++i) {
        c(i, r) = 0.0;
      }
      continue;
    }
    // Column r of the factor is copied out because writing column r of the inverse overwrites it
    // while later entries still need it.
    for (std::int32_t k = r; k <= p; ++k) {
      w(k) = c(k, r);
    }
    // Every entry read below belongs to a later row or to this column
    // further down, and is already final.
    for (std::int32_t col = p; col >= r; --col) {
      // X(col,r) = (δ/L(r,r) - Σ_{k>r} L(k,r) X(col,k)) / L(r,r). For [4 2; 2 5] this yields 0.25,
      // -0.125, 0.3125.
      double x = col == r ? 1.0 / w(r) : 0.0;
      for (std::int32_t k = p; k > r; --k) {
        x = x - w(k) * c(std::max(col, k), std::min(col, k));
      }
      c(col, r) = x / w(r);
    }
  }
  return outcome;
}

}  // namespace pellucida
