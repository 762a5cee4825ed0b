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

// The third central moments of a model's set sums, packed: entry (j, k, l),
// 1 <= l <= k <= j <= p, at j(j-1)(j+1)/6 + k(k-1)/2 + l - 1 (from 0),
// p(p+1)(p+2)/6 entries in all.
constexpr std::size_t thirdMomentIndex(int j, int k, int l) {
  return static_cast<std::size_t>((j - 1) * j * (j + 1) / 6 + k * (k - 1) / 2 + l - 1);
}
constexpr std::size_t thirdMomentEntries(std::int32_t order) {
  return order < 1 ? 0 : static_cast<std::size_t>(order) * static_cast<std::size_t>(order + 1) *
                             static_cast<std::size_t>(order + 2) / 6;
}

// What a fit maximises: the conditional log-likelihood l, or l + 1/2 ln det
// I with Firth's penalty (I the information of all the model's terms).
enum class Penalty : std::int32_t {
  None = 0,
  Firth = 1,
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
  // The (penalised, under Firth) log-likelihood at the starting values and
  // at the last coefficients evaluated, the LR line's; under Firth the
  // penalty 1/2 ln det I in the latter.
  double logLikelihoodStart = 0.0;
  double logLikelihood = 0.0;
  double penalty = 0.0;
  std::int32_t iterations = 0;
  std::int32_t halvings = 0;  // the steps' halvings, in all iterations

  std::int32_t room() const { return static_cast<std::int32_t>(coefficients.size()); }
};

// How a fit climbs. With halveSteps (under the extended limits), a step
// that would lower the (penalised) log-likelihood or leave the finite
// numbers is halved, up to kMaxHalvings times; a step that climbs is taken
// as it is. A term whose entry in `held` is not 0 keeps its starting value
// (a restricted fit; none when `held` is empty); Firth's penalty stays that
// of all the model's terms.
inline constexpr std::int32_t kMaxHalvings = 60;

struct FitOptions {
  Penalty penalty = Penalty::None;
  bool halveSteps = false;
  std::span<const std::uint8_t> held;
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
  FitOptions options;
};

}  // namespace pellucida
