// Cholesky factor and generalised inverse of a symmetric positive
// semi-definite matrix in packed lower-triangular storage (Healy's
// Applied Statistics algorithms AS 6 and AS 7).
#pragma once

#include <cstdint>
#include <span>

#include "estimation/fit_types.h"

namespace pellucida {

struct PackedInverseOutcome {
  std::int32_t rankDeficiency = 0;  // pivots found zero within the tolerance
  std::int32_t fault = 0;           // 0 success, 1 order out of range, 2 not positive semi-definite
};

// Writes into `factor` the lower triangular L with a = L L^T; a zero pivot
// (by `rule`, the design's unless given) leaves its diagonal entry and the
// rest of its column zero. `matrix` and
// `factor` hold the p(p+1)/2 packed entries of order p, at least 1 (fault 1
// otherwise).
PackedInverseOutcome factorCholeskyPacked(std::span<const double> matrix, std::int32_t p, std::span<double> factor,
                                          const PivotRule& rule = kDesignPivots);

// Replaces `inverse` by the generalised inverse of `matrix`: the ordinary
// inverse when no pivot is zero, otherwise zero rows and columns for the
// zero pivots and the inverse of the rest. `work` holds p entries. After a
// fault `inverse` holds no result.
PackedInverseOutcome invertSymmetricPacked(std::span<const double> matrix, std::int32_t p, std::span<double> inverse,
                                           std::span<double> work, const PivotRule& rule = kDesignPivots);

}  // namespace pellucida
