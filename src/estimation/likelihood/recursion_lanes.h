// The recursion's primitives: weights and partial sums as a mantissa and a
// power of two, and the two steps that take a record into the partial sums
// of a run of set sizes, each on lanes of cells (lane_values.h). How the
// means and covariances are merged is derived in docs/recursion.md. The
// drivers that run them over a stratum's records are in
// recursive_likelihood.cpp.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "estimation/lane_values.h"
#include "estimation/likelihood/likelihood_shell.h"
#include "program_limits.h"

namespace pellucida::recursion {

using lanes::LaneValue;
using lanes::loadLanes;
using lanes::splatLanes;
using lanes::storeLanes;

using shell::kRoom;

// ln 2 in two parts, the first with its low 20 bits zero so that its
// product with a whole number below 2^20 is exact.
constexpr double kLn2High = 0x1.62e42fee00000p-1;
constexpr double kLn2Low = 0x1.a39ef35793c76p-33;
constexpr double kLog2e = 0x1.71547652b82fep0;
constexpr double kLn2 = 0x1.62e42fefa39efp-1;

// The power of two of a partial sum that has no sets yet: far below any
// that a real sum reaches, so that a zero beside a real sum scales to zero.
constexpr double kNoSetsExponent = -0x1.0p60;

// Within this the exponential of a linear predictor is a normal double.
constexpr double kPlainExponentLimit = 700.0;

// exp(eta) as mantissa in [0.5, 1) x 2^exponent, the exponent a whole
// number held in a double, for |eta| within the largest predictor the
// recursion takes: within kPlainExponentLimit the plain exponential,
// brought to its mantissa exactly; beyond it the exponential of eta less a
// whole number of ln 2, taken in two parts (docs/recursion.md, "Mantissa
// and power of two").
struct ScaledWeight {
  double mantissa = 0.5;
  double exponent = 1.0;
};

inline ScaledWeight scaledExp(double eta) {
  double value = 0.0;
  double whole = 0.0;
  if (std::abs(eta) <= kPlainExponentLimit) {
    value = std::exp(eta);
  } else {
    whole = std::nearbyint(eta * kLog2e);
    value = std::exp((eta - whole * kLn2High) - whole * kLn2Low);
  }
  // A positive normal number: its exponent field gives the power of two.
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const auto biased = static_cast<std::int32_t>((bits >> 52) & 0x7ffU);
  return {std::bit_cast<double>((bits & ~(std::uint64_t{0x7ffU} << 52)) | (std::uint64_t{1022} << 52)),
          whole + static_cast<double>(biased - 1022)};
}

// 2^s for whole numbers s <= 0 given as doubles, 0 below 2^-1022: the
// exponent field is made from s by adding it to 2^52 + 1023, whose low
// bits then hold s + 1023, and shifting those into place.
template <std::int32_t kLanes>
[[gnu::always_inline]] inline void powerOfTwo(LaneValue<kLanes>& power, const LaneValue<kLanes>& s) {
  using Value = LaneValue<kLanes>;
  Value lowest;
  Value offset;
  splatLanes<kLanes>(lowest, -1023.0);
  splatLanes<kLanes>(offset, 0x1.0p52 + 1023.0);
  const Value field = (s > lowest ? s : lowest) + offset;
  lanes::LaneBits<kLanes> bits;
  std::memcpy(&bits, &field, sizeof bits);
  bits = bits << 52;
  std::memcpy(&power, &bits, sizeof power);
}

// Record k is taken into the partial sums S(r), for each set size r, in
// two steps. The sums step finds the share pi of the sets that hold record
// k among the sets of size r, and the new S(r) = S(r) + w_k S(r - 1), as a
// mantissa and a power of two. The moments step then merges the means and
// covariances of the set sums of the sets without record k (share rest)
// and of those with it (pi) as two weighted groups, without forming a
// difference of large numbers (docs/recursion.md derives both steps and the
// scaling by powers of two). The sums go one record ahead of the
// moments, so that each record's divisions are done while the moments of
// the record before are merged. Each step acts on lanes of cells, and each
// lane does the operations of its cell alone: what a cell becomes does not
// depend on how its lanes are filled.
//
// The cells of record k are those of sizes low..high: max(1, q - (n - 1 - k))
// (sizes below it can no longer reach q) to min(k + 1, q). Going down the
// sizes, every cell read is still that of the record before. A size above
// k holds no sets: a zero mantissa, the power of two kNoSetsExponent and
// moments of 0, which a step leaves as they are, and from which the size
// k + 1 takes the record's sets alone.
inline std::int32_t lowestSize(std::int32_t n, std::int32_t q, std::int32_t k) { return std::max(1, q - (n - 1 - k)); }
inline std::int32_t highestSize(std::int32_t q, std::int32_t k) { return std::min(k + 1, q); }

// The sums step for lanes of cells, from their values and those one size
// below, for a record of weight mantissa x 2^exponent. The mantissas are
// left as the merge makes them, within [0.25, 2) times those merged;
// normalise() brings them back.
template <std::int32_t kLanes>
[[gnu::always_inline]] inline void mergeSums(const LaneValue<kLanes>& cellValue, const LaneValue<kLanes>& belowValue,
                                             const LaneValue<kLanes>& cellExponent,
                                             const LaneValue<kLanes>& belowExponent,
                                             const LaneValue<kLanes>& mantissa, const LaneValue<kLanes>& exponent,
                                             double* value, double* power, double* pi, double* rest) {
  using Value = LaneValue<kLanes>;
  Value one;
  Value smallest;
  splatLanes<kLanes>(one, 1.0);
  splatLanes<kLanes>(smallest, DBL_MIN);
  const Value joined = belowValue * mantissa;
  const Value joinedExponent = belowExponent + exponent;
  const Value common = cellExponent > joinedExponent ? cellExponent : joinedExponent;
  Value cellScale;
  Value joinedScale;
  powerOfTwo<kLanes>(cellScale, cellExponent - common);
  powerOfTwo<kLanes>(joinedScale, joinedExponent - common);
  const Value without = cellValue * cellScale;
  const Value with = joined * joinedScale;
  const Value total = without + with;
  // A cell without sets on either side has no shares.
  const Value share = one / (total > smallest ? total : smallest);
  storeLanes<kLanes>(value, total);
  storeLanes<kLanes>(power, common);
  storeLanes<kLanes>(pi, with * share);
  storeLanes<kLanes>(rest, without * share);
}

// The third central moments of the two groups merged, at moment + (p +
// p(p+1)/2 + t) * stride for packed entry t: with e = pi rest and the
// covariances' change D = C(below) - C(cell), each becomes rest x its own +
// pi x the one below + e (D_jk d_l + D_jl d_k + D_kl d_j) + e (rest - pi)
// d_j d_k d_l, from the covariances as the record before left them.
template <std::int32_t kWidth, std::int32_t kLanes, typename Load>
[[gnu::always_inline]] inline void mergeThirdMoments(std::int32_t p, const LaneValue<kLanes>& pi,
                                                     const LaneValue<kLanes>& rest, const LaneValue<kLanes>* d,
                                                     double* moment, std::size_t stride, Load load) {
  using Value = LaneValue<kLanes>;
  const std::size_t pairs = PackedSymmetricMatrix::packedEntries(p);
  std::array<Value, kRoom<kWidth> * (kRoom<kWidth> + 1) / 2> change;
  for (std::size_t e = 0; e < pairs; ++e) {
    Value cell;
    Value below;
    load(moment + (static_cast<std::size_t>(p) + e) * stride, cell, below);
    change[e] = below - cell;
  }
  const Value spread = pi * rest;
  const Value skew = spread * (rest - pi);
  const auto pair = [](std::int32_t j, std::int32_t k) { return static_cast<std::size_t>(j * (j + 1) / 2 + k); };
  std::size_t packed = static_cast<std::size_t>(p) + pairs;
  for (std::int32_t j = 0; j < p; ++j) {
    for (std::int32_t k = 0; k <= j; ++k) {
      for (std::int32_t l = 0; l <= k; ++l, ++packed) {
        Value cell;
        Value below;
        load(moment + packed * stride, cell, below);
        const Value cross = change[pair(j, k)] * d[l] + change[pair(j, l)] * d[k] + change[pair(k, l)] * d[j];
        storeLanes<kLanes>(moment + packed * stride,
                           rest * cell + pi * below + spread * cross + skew * (d[j] * d[k] * d[l]));
      }
    }
  }
}

// The moments step for lanes of cells whose quantity s is at moment + s *
// stride; load(at, cell, below) gives the cells of a quantity and those one
// size below. terms[j] holds the record's value of term j in each lane.
// With d = (mean below + the record's values) - mean of the cell, the mean
// becomes rest x its own + pi x that of the group with the record, and each
// covariance rest x its own + pi x the one below + (pi rest d_j) d_i: the
// mixture of the two groups (docs/recursion.md, "Merging the moments").
// With kThird the third central moments follow the covariances in each
// cell, and are merged first, from the covariances as the record before
// left them (docs/recursion.md, "The third moments").
template <std::int32_t kWidth, std::int32_t kLanes, typename Load, bool kThird = false>
[[gnu::always_inline]] inline void mergeMoments(std::int32_t p, const LaneValue<kLanes>& pi,
                                                const LaneValue<kLanes>& rest, const LaneValue<kLanes>* terms,
                                                double* moment, std::size_t stride, Load load) {
  using Value = LaneValue<kLanes>;
  std::array<Value, kRoom<kWidth>> d;
#pragma GCC unroll 8
  for (std::int32_t j = 0; j < p; ++j) {
    Value cell;
    Value below;
    load(moment + j * stride, cell, below);
    const Value mean = below + terms[j];
    d[j] = mean - cell;
    storeLanes<kLanes>(moment + j * stride, rest * cell + pi * mean);
  }
  const Value spread = pi * rest;
  std::size_t packed = static_cast<std::size_t>(p);
  if constexpr (kThird) {
    mergeThirdMoments<kWidth, kLanes>(p, pi, rest, d.data(), moment, stride, load);
  }
#pragma GCC unroll 8
  for (std::int32_t j = 0; j < p; ++j) {
    const Value dj = spread * d[j];
#pragma GCC unroll 8
    for (std::int32_t i = 0; i <= j; ++i, ++packed) {
      Value cell;
      Value below;
      load(moment + packed * stride, cell, below);
      storeLanes<kLanes>(moment + packed * stride, rest * cell + pi * below + dj * d[i]);
    }
  }
}

// Brings a mantissa back to [0.5, 1), exactly; a size without sets keeps
// its 0.
inline void normalise(double& value, double& power) {
  if (value != 0.0) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const auto biased = static_cast<std::int32_t>((bits >> 52) & 0x7ffU);
    value = std::bit_cast<double>((bits & ~(std::uint64_t{0x7ffU} << 52)) | (std::uint64_t{1022} << 52));
    power = power + static_cast<double>(biased - 1022);
  }
}

// The cells of one quantity for the sizes r..r+kLanes-1 at `at`, and the
// same cells one size lower, where the lanes hold one stratum's set sizes:
// the group below's last lane before this group's lanes but its last, both
// loaded as the record before stored them, which the processor hands on
// from its stores at once.
template <std::int32_t kLanes>
struct LoadSizes {
  [[gnu::always_inline]] void operator()(const double* at, LaneValue<kLanes>& current,
                                         LaneValue<kLanes>& below) const {
    LaneValue<kLanes> lower;
    loadLanes<kLanes>(current, at);
    loadLanes<kLanes>(lower, at - kLanes);
    if constexpr (kLanes == 2) {
#if defined(__clang__)
      below = __builtin_shufflevector(lower, current, 1, 2);
#else
      using Mask = std::int64_t __attribute__((vector_size(2 * sizeof(std::int64_t))));
      below = __builtin_shuffle(lower, current, Mask{1, 2});
#endif
    } else {
#if defined(__clang__)
      below = __builtin_shufflevector(lower, current, 3, 4, 5, 6);
#else
      using Mask = std::int64_t __attribute__((vector_size(4 * sizeof(std::int64_t))));
      below = __builtin_shuffle(lower, current, Mask{3, 4, 5, 6});
#endif
    }
  }
};

// The same where the lanes hold strata: the cells one size lower are the
// kLanes doubles before.
template <std::int32_t kLanes>
struct LoadStrata {
  [[gnu::always_inline]] void operator()(const double* at, LaneValue<kLanes>& current,
                                         LaneValue<kLanes>& below) const {
    loadLanes<kLanes>(current, at);
    loadLanes<kLanes>(below, at - kLanes);
  }
};

// Where the cells of one record lie: rows of `row` doubles per quantity,
// the cells of a step (kLanes sizes of one stratum, or one size of kLanes
// strata) at `at`, stepping down by `step` from `top` while at least
// `bottom`; the shares of the record at `shares` (pi, then rest a row
// further).
struct CellSteps {
  std::ptrdiff_t top;
  std::ptrdiff_t bottom;
  std::ptrdiff_t step;
  std::size_t row;
  double* shares;
};

// The sums step of one record over its cells.
template <std::int32_t kLanes, typename Load>
[[gnu::always_inline]] inline void takeSums(const CellSteps& cells, double* value, double* power,
                                            const LaneValue<kLanes>& mantissa, const LaneValue<kLanes>& exponent) {
  using Value = LaneValue<kLanes>;
  const Load load;
  for (std::ptrdiff_t at = cells.top; at >= cells.bottom; at -= cells.step) {
    Value cellValue;
    Value belowValue;
    Value cellExponent;
    Value belowExponent;
    load(value + at, cellValue, belowValue);
    load(power + at, cellExponent, belowExponent);
    mergeSums<kLanes>(cellValue, belowValue, cellExponent, belowExponent, mantissa, exponent, value + at, power + at,
                      cells.shares + at, cells.shares + cells.row + at);
  }
}

// The moments step of one record over its cells; terms[j] holds its value
// of term j in each lane.
template <std::int32_t kWidth, std::int32_t kLanes, typename Load, bool kThird = false>
[[gnu::always_inline]] inline void takeMoments(std::int32_t p, const CellSteps& cells, double* moments,
                                               const LaneValue<kLanes>* terms) {
  using Value = LaneValue<kLanes>;
  for (std::ptrdiff_t at = cells.top; at >= cells.bottom; at -= cells.step) {
    Value pi;
    Value rest;
    loadLanes<kLanes>(pi, cells.shares + at);
    loadLanes<kLanes>(rest, cells.shares + cells.row + at);
    mergeMoments<kWidth, kLanes, Load, kThird>(p, pi, rest, terms, moments + at, cells.row, Load{});
  }
}

}  // namespace pellucida::recursion
