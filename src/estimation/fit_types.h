// The types shared by the fit and its callers.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "program_limits.h"

namespace pellucida {

// The lower triangle of a symmetric matrix, rows one after the other:
// entry (j, k), 1 <= k <= j <= p, is element j(j-1)/2 + k counting from 1.
struct PackedSymmetricMatrix {
  std::array<double, kMaxPackedEntries> entries{};

  static constexpr std::size_t index(int j, int k) {
    return static_cast<std::size_t>(j * (j - 1) / 2 + k - 1);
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

struct FitResult {
  std::array<double, kMaxTerms> coefficients{};  // coefficient j at index j-1
  PackedSymmetricMatrix covariance;
  double lrStatistic = 0.0;
  double scoreStatistic = 0.0;
  FitStatus status = FitStatus::Converged;
};

// The result of a fit of any number of strata, records per stratum and
// terms up to kMaxExtendedTerms (the extended limits): the same fields in
// storage that takes the model's size.
struct ExtendedFitResult {
  std::vector<double> coefficients;  // the starting values on entry; coefficient j at index j-1
  std::vector<double> covariance;    // packed like PackedSymmetricMatrix, p(p+1)/2 entries
  double lrStatistic = 0.0;
  double scoreStatistic = 0.0;
  FitStatus status = FitStatus::Converged;
};

// What a fit accepts; beyond it the fit ends with SizeLimitExceeded.
struct FitLimits {
  std::int32_t maxTerms = kMaxTerms;
  std::int32_t maxStrata = kMaxStrata;
  std::int32_t maxStratumSize = kMaxStratumSize;
};

inline constexpr FitLimits kFixedFitLimits{};
inline constexpr FitLimits kExtendedFitLimits{kMaxExtendedTerms, std::numeric_limits<std::int32_t>::max(),
                                              std::numeric_limits<std::int32_t>::max()};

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
};

}  // namespace pellucida
