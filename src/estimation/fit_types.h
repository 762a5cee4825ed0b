// The types shared by the fit and its callers.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "program_limits.h"

namespace pellucida {

// The lower triangle of a symmetric matrix of order p, rows one after the
// other: entry (j, k), 1 <= k <= j <= p, is element j(j-1)/2 + k counting
// from 1, p(p+1)/2 entries in all.
struct PackedSymmetricMatrix {
  PackedSymmetricMatrix() = default;
  explicit PackedSymmetricMatrix(std::int32_t order) : entries(packedEntries(order)) {}

  std::vector<double> entries;

  static constexpr std::size_t index(int j, int k) {
    return static_cast<std::size_t>(j * (j - 1) / 2 + k - 1);
  }
  static constexpr std::size_t packedEntries(std::int32_t order) {
    return order < 1 ? 0 : static_cast<std::size_t>(order) * static_cast<std::size_t>(order + 1) / 2;
  }
  double& operator()(int j, int k) { return entries.at(index(j, k)); }
  double operator()(int j, int k) const { return entries.at(index(j, k)); }
};

enum class FitStatus : std::int32_t {
  Converged = 0,
  IterationLimit = 1,
  FactorisationFailed = 2,
  SizeLimitExceeded = 3,
  // The criterion was met, but the fit fell below its starting
  // log-likelihood, left the finite numbers, or lost the information of a
  // term on the way (separated data, or weights that all underflowed).
  Collapsed = 4,
};

// What a fit finds. Its storage is sized before the fit, for the largest
// model it is to hold: a fit of more terms than it has room for ends with
// SizeLimitExceeded, and nothing grows while the fit runs.
struct FitResult {
  explicit FitResult(std::int32_t terms = 0)
      : coefficients(static_cast<std::size_t>(terms < 0 ? 0 : terms)), covariance(terms) {}

  std::vector<double> coefficients;  // the starting values on entry; coefficient j at index j-1
  PackedSymmetricMatrix covariance;
  double lrStatistic = 0.0;
  double scoreStatistic = 0.0;
  FitStatus status = FitStatus::Converged;

  std::int32_t room() const { return static_cast<std::int32_t>(coefficients.size()); }
};

// What a fit is given. `rows` holds one row of termCount values per record,
// records in stratum order, each stratum's leading group first.
struct FitInput {
  std::int32_t stratumCount = 0;
  std::span<const std::int32_t> leadingCount;   // stratumCount entries
  std::span<const std::int32_t> trailingCount;  // stratumCount entries
  std::int32_t recordCount = 0;
  std::int32_t termCount = 0;
  std::span<const double> rows;
  std::span<const std::int32_t> termOrder;  // 1..termCount: coefficient j reads row position termOrder[j-1]
  double tolerance = 0.0001;
  // The limits in force; beyond them the fit ends with SizeLimitExceeded.
  ProgramLimits limits = kFixedLimits;
};

}  // namespace pellucida
