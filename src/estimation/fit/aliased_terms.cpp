/*
 * Judges, once on the data, which terms vary within the matched sets and which are combinations of
 * the others there. centredData makes two passes over each stratum that has records in both
 * groups, whose records lie one after another in input.rows. The first finds each term's largest
 * distance from the stratum's first record, which fixes a power-of-two scale; the second sums
 * products of the scaled deviations about the stratum mean into a packed lower triangle.
 * judgeOnData sets aside terms without variation or too small, scales the rest to a unit diagonal,
 * and factors them by Cholesky; a zero pivot marks a term Aliased.
 */
#include "estimation/fit/aliased_terms.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "estimation/fit/packed_inverse.h"

namespace pellucida {

CentredData centredData(const FitInput& input) {
  const auto p = static_cast<std::size_t>(std::max(input.termCount, 0));
  CentredData centred;
  centred.crossProducts.assign(PackedSymmetricMatrix::packedEntries(input.termCount), 0.0);
  centred.tooSmall.assign(p, 0);
  std::vector<std::size_t> column(p);
  // termOrder counts from 1, so column[j] is the place in a row of the j-th term.
  for (std::size_t j = 0; j < p; ++j) column[j] = static_cast<std::size_t>(input.termOrder[j] - 1);
  const auto width = static_cast<std::size_t>(input.rowWidth);
  const auto row = [&](std::int32_t record) { return input.rows.data() + static_cast<std::size_t>(record) * width; };
  // Each term's largest distance from its stratum's first record, and the
  // power of two at or above it.
  std::vector<double> largest(p, 0.0);
  // Only strata with both leading and trailing records are visited, but `first` moves past every
  // stratum, since all their records lie in sequence.
  const auto eachStratum = [&](auto visit) {
    std::int32_t first = 0;
    for (std::size_t s = 0; s < static_cast<std::size_t>(input.stratumCount); ++s) {
      const std::int32_t n = input.leadingCount[s] + input.trailingCount[s];
      if (input.leadingCount[s] > 0 && input.trailingCount[s] > 0) visit(first, n);
      first += n;
    }
  };
  eachStratum([&](std::int32_t first, std::int32_t n) {
    const double* const origin = row(first);
    for (std::int32_t r = first + 1; r < first + n; ++r) {
      const double* const values = row(r);
      for (std::size_t j = 0; j < p; ++j) {
        largest[j] = std::max(largest[j], std::abs(values[column[j]] - origin[column[j]]));
      }
    }
  });
  std::vector<int> exponent(p, 0);
  for (std::size_t j = 0; j < p; ++j) {
    // frexp gives largest = m x 2^e with m in [0.5, 1): for a largest distance of 6, e is 3, so
    // every difference is divided by 8 and lies within [-0.75, 0.75]. Zero or non-finite distances
    // keep exponent 0.
    if (largest[j] > 0.0 && std::isfinite(largest[j])) std::frexp(largest[j], &exponent[j]);
    centred.tooSmall[j] = largest[j] > 0.0 && largest[j] < kSmallestUsableDifference ? 1 : 0;
  }
  // Each stratum's scaled distances about their mean: no value lies far
  // from zero beside its spread, and none is lost to underflow. Two passes
  // over the stratum, so that a stratum of any size takes no room.
  std::vector<double> mean(p);
  std::vector<double> z(p);
  const auto scaled = [&](const double* origin, const double* values, std::size_t j) {
    return std::ldexp(values[column[j]] - origin[column[j]], -exponent[j]);
  };
  eachStratum([&](std::int32_t first, std::int32_t n) {
    const double* const origin = row(first);
    std::fill(mean.begin(), mean.end(), 0.0);
    for (std::int32_t r = first; r < first + n; ++r) {
      const double* const values = row(r);
      for (std::size_t j = 0; j < p; ++j) mean[j] += scaled(origin, values, j);
    }
    for (std::size_t j = 0; j < p; ++j) mean[j] /= static_cast<double>(n);
    for (std::int32_t r = first; r < first + n; ++r) {
      const double* const values = row(r);
      for (std::size_t j = 0; j < p; ++j) z[j] = scaled(origin, values, j) - mean[j];
      std::size_t packed = 0;
      for (std::size_t j = 0; j < p; ++j) {
        // Row j holds the entries k = 0..j in turn, the layout that PackedSymmetricMatrix::index
        // reads with indices from 1.
        for (std::size_t k = 0; k <= j; ++k, ++packed) centred.crossProducts[packed] += z[j] * z[k];
      }
    }
  });
  return centred;
}

void judgeOnData(const CentredData& centred, std::int32_t p, std::span<const std::uint8_t> held,
                 std::span<PivotJudgement> judgement) {
  const auto pp = static_cast<std::size_t>(std::max(p, 0));
  // Held terms, and all terms when a sum is not finite or the factorisation faults, keep this
  // judgement.
  std::fill_n(judgement.begin(), pp, PivotJudgement::Fitted);
  for (const double entry : centred.crossProducts) {
    if (!std::isfinite(entry)) return;
  }
  const auto diagonal = [&](std::size_t j) {
    return centred.crossProducts[PackedSymmetricMatrix::index(static_cast<int>(j) + 1, static_cast<int>(j) + 1)];
  };
  // The usable terms not held, in order, on a unit diagonal.
  std::vector<std::size_t> usable;
  for (std::size_t j = 0; j < pp; ++j) {
    if (!held.empty() && held[j] != 0) continue;
    // A zero diagonal means the term is constant within every visited stratum.
    if (!(diagonal(j) > 0.0)) {
      judgement[j] = PivotJudgement::NoInformation;
    } else if (centred.tooSmall[j] != 0) {
      judgement[j] = PivotJudgement::TooSmall;
    } else {
      usable.push_back(j);
    }
  }
  const auto q = static_cast<std::int32_t>(usable.size());
  if (q == 0) return;
  std::vector<double> unit(PackedSymmetricMatrix::packedEntries(q));
  std::size_t packed = 0;
  for (std::size_t a = 0; a < usable.size(); ++a) {
    for (std::size_t b = 0; b <= a; ++b, ++packed) {
      const std::size_t j = usable[a];
      const std::size_t k = usable[b];
      const double entry = centred.crossProducts[PackedSymmetricMatrix::index(static_cast<int>(j) + 1,
                                                                             static_cast<int>(k) + 1)];
      // Dividing by the root of both diagonals leaves the judgement free of each term's scale; the
      // diagonal itself is set to exactly 1.
      unit[packed] = a == b ? 1.0 : entry / std::sqrt(diagonal(j) * diagonal(k));
    }
  }
  std::vector<double> factor(unit.size());
  if (factorCholeskyPacked(unit, q, factor, kFinePivots).fault != 0) return;
  for (std::int32_t a = 1; a <= q; ++a) {
    // The factor follows the order of `usable`, so of two terms that are combinations of each
    // other, the later one is marked.
    if (factor[PackedSymmetricMatrix::index(a, a)] == 0.0) {
      judgement[usable[static_cast<std::size_t>(a - 1)]] = PivotJudgement::Aliased;
    }
  }
}

}  // namespace pellucida
