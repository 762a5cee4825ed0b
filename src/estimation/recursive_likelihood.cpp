#include "estimation/recursive_likelihood.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "estimation/lane_values.h"

namespace pellucida {
namespace {

using lanes::LaneValue;
using lanes::loadLanes;
using lanes::splatLanes;
using lanes::storeLanes;

// ln 2 in two parts, the first with its low 20 bits zero so that its
// product with a whole number below 2^20 is exact.
constexpr double kLn2High = 0x1.62e42fee00000p-1;
constexpr double kLn2Low = 0x1.a39ef35793c76p-33;
constexpr double kLog2e = 0x1.71547652b82fep0;
constexpr double kLn2 = 0x1.62e42fefa39efp-1;

// The largest linear predictor the recursion takes for a chosen group of q
// records: the powers of two of q weights, added up, stay whole numbers
// that a double holds exactly. Beyond it (and beyond 10^15 for any q) a
// weight has no meaning a fit could use.
double largestPredictor(std::int32_t q) { return std::min(1.0e15, 0x1.0p51 / (static_cast<double>(q) + 1.0)); }

// Room below size 0 in each row of cells: the lowest group of the widest
// lanes and the group below it.
constexpr std::int32_t kRoomBelow = 8;
// The power of two of a partial sum that has no sets yet: far below any
// that a real sum reaches, so that a zero beside a real sum scales to zero.
constexpr double kNoSetsExponent = -0x1.0p60;

// exp(eta) as mantissa in [0.5, 1) x 2^exponent, the exponent a whole
// number held in a double, for |eta| <= kLargestPredictor: within +-700 the
// plain exponential, brought to its mantissa exactly.
struct ScaledWeight {
  double mantissa = 0.5;
  double exponent = 1.0;
};

ScaledWeight scaledExp(double eta) {
  double value = 0.0;
  double whole = 0.0;
  if (std::abs(eta) <= 700.0) {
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

// The partial sums, a row of `span` doubles per quantity, set size r at
// index r of each row (r from -kRoomBelow): S(r) = value[r] x 2^exponent[r], then the p means and the
// p(p+1)/2 packed covariances of the set sums among the sets of size r.
struct Cells {
  double* value;
  double* exponent;
  double* moments;
  std::size_t span;
};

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

// Record k is taken into the partial sums of the sizes low..high in two
// steps: mergeSums finds, for each size r, the share pi of the sets that
// hold record k among the sets of size r, and the new S(r); mergeMoments
// then merges the means and covariances of the sets without record k
// (share rest) and of those with it (pi) as two weighted groups, without
// forming a difference of large numbers. The fit takes the sums one record
// ahead of the moments, so that each record's divisions are done while
// the moments of the record before are merged.
//
// Both go kLanes sizes at a time from the top. The sizes are independent of
// one another within a record, and each group of them reads its cells and
// those of the group below before it writes its own, so that going down the
// sizes every cell read is still that of the record before. The groups lie
// on a grid fixed by q, so that a group reads whole groups of cells as the
// record before wrote them. A group may reach above `high`, or below `low`
// (cells no later size reads) and below 1: every cell above k and below 1
// holds no sets, which leaves it, and the size 0 next to it, as they are;
// the size k + 1, which had no sets, takes the record's sets alone.

// The first group's top on the grid for sizes up to `high`.
std::int32_t firstTop(std::int32_t q, std::int32_t high, std::int32_t lanes) {
  const auto steps = static_cast<std::uint32_t>(q - high) / static_cast<std::uint32_t>(lanes);
  return q - static_cast<std::int32_t>(steps) * lanes;
}

// The cells of one quantity for the sizes r..r+kLanes-1 at `cells`, and
// the same cells one size lower: the group below's last lane before this
// group's lanes but its last. Both come from whole groups as the record
// before wrote them, which the processor hands on from its stores at once.
template <std::int32_t kLanes>
[[gnu::always_inline]] inline void loadGroup(LaneValue<kLanes>& current, LaneValue<kLanes>& below,
                                             const double* cells) {
  LaneValue<kLanes> lower;
  loadLanes<kLanes>(current, cells);
  loadLanes<kLanes>(lower, cells - kLanes);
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

// The mantissas are left as the merge makes them, within [0.25, 2) times
// those merged; normalise() brings them back. pi and rest go to `shares`,
// at their sizes' places of two rows of `span`.
template <std::int32_t kLanes>
[[gnu::always_inline]] inline void mergeSums(std::int32_t q, std::int32_t low, std::int32_t high, const ScaledWeight& w,
                                             const Cells& cells, double* shares) {
  using Value = LaneValue<kLanes>;
  Value one;
  Value smallest;
  Value mantissa;
  Value exponent;
  splatLanes<kLanes>(one, 1.0);
  splatLanes<kLanes>(smallest, DBL_MIN);
  splatLanes<kLanes>(mantissa, w.mantissa);
  splatLanes<kLanes>(exponent, w.exponent);
  for (std::int32_t top = firstTop(q, high, kLanes); top >= low; top -= kLanes) {
    const std::int32_t r = top - kLanes + 1;
    Value cellValue;
    Value belowValue;
    Value cellExponent;
    Value belowExponent;
    loadGroup<kLanes>(cellValue, belowValue, cells.value + r);
    loadGroup<kLanes>(cellExponent, belowExponent, cells.exponent + r);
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
    const Value share = one / (total > smallest ? total : smallest);
    storeLanes<kLanes>(cells.value + r, total);
    storeLanes<kLanes>(cells.exponent + r, common);
    storeLanes<kLanes>(shares + r, with * share);
    storeLanes<kLanes>(shares + cells.span + r, without * share);
  }
}

// kWidth > 0 fixes p when the program is compiled.
template <std::int32_t kWidth, std::int32_t kLanes>
[[gnu::always_inline]] inline void mergeMoments(std::int32_t runtimeWidth, std::int32_t q, std::int32_t low,
                                                std::int32_t high, const double* z, const Cells& cells,
                                                const double* shares) {
  using Value = LaneValue<kLanes>;
  constexpr std::size_t kRoom = kWidth > 0 ? static_cast<std::size_t>(kWidth) : kMaxExtendedTerms;
  const std::int32_t p = kWidth > 0 ? kWidth : runtimeWidth;
  const std::size_t span = cells.span;
  std::array<Value, kRoom> terms;
  for (std::int32_t j = 0; j < p; ++j) {
    splatLanes<kLanes>(terms[j], z[j]);
  }
  std::array<Value, kRoom> d;
  for (std::int32_t top = firstTop(q, high, kLanes); top >= low; top -= kLanes) {
    const std::int32_t r = top - kLanes + 1;
    Value pi;
    Value rest;
    loadLanes<kLanes>(pi, shares + r);
    loadLanes<kLanes>(rest, shares + span + r);
    double* moment = cells.moments + r;
#pragma GCC unroll 8
    for (std::int32_t j = 0; j < p; ++j) {
      Value cell;
      Value below;
      loadGroup<kLanes>(cell, below, moment + j * span);
      const Value mean = below + terms[j];
      d[j] = mean - cell;
      storeLanes<kLanes>(moment + j * span, rest * cell + pi * mean);
    }
    const Value spread = pi * rest;
    std::size_t packed = static_cast<std::size_t>(p);
#pragma GCC unroll 8
    for (std::int32_t j = 0; j < p; ++j) {
      const Value dj = spread * d[j];
#pragma GCC unroll 8
      for (std::int32_t i = 0; i <= j; ++i, ++packed) {
        Value cell;
        Value below;
        loadGroup<kLanes>(cell, below, moment + packed * span);
        storeLanes<kLanes>(moment + packed * span, rest * cell + pi * below + dj * d[i]);
      }
    }
  }
}

// Brings the mantissas of the sizes 1..q back to [0.5, 1), exactly; a
// size without sets keeps its 0.
void normalise(const Cells& cells, std::int32_t q) {
  for (std::int32_t r = 1; r <= q; ++r) {
    double& value = cells.value[r];
    if (value != 0.0) {
      const auto bits = std::bit_cast<std::uint64_t>(value);
      const auto biased = static_cast<std::int32_t>((bits >> 52) & 0x7ffU);
      value = std::bit_cast<double>((bits & ~(std::uint64_t{0x7ffU} << 52)) | (std::uint64_t{1022} << 52));
      cells.exponent[r] = cells.exponent[r] + static_cast<double>(biased - 1022);
    }
  }
}

// Records prepared at a time.
constexpr std::int32_t kChunk = 64;

// Records between normalisations: each merge moves a mantissa by at most a
// factor of 2 or 1/2, so that they stay within 2^-40..2^40, where a
// contribution scaled to 0 beside another is below 2^-900 of it.
constexpr std::int32_t kNormalisationInterval = 32;

// What the recursion works from: the stratum's records as the model's
// terms, measured from the first record (negated when the complement is
// recursed), and the chosen group.
struct RecursionInput {
  std::span<const double> coefficients;
  const TermRows* data;
  std::int32_t first;  // the stratum's first record
  std::int32_t n;
  std::int32_t q;  // the size of the chosen group
  bool complement;
  std::int32_t chosenFirst;
  std::int32_t chosenEnd;
};

// What the recursion leaves: ln S(n, q), the chosen group's linear
// predictor and sums, the mean and covariance of the set sums at q, and
// the terms that have one value throughout the stratum. False when some
// linear predictor is not a number or beyond kLargestPredictor.
template <std::int32_t kWidth, std::int32_t kLanes>
[[gnu::always_inline]] inline bool recurse(const RecursionInput& input, RecursionWorkspace& workspace,
                                           double& logTotal, double& chosenPredictor) {
  constexpr std::size_t kRoom = kWidth > 0 ? static_cast<std::size_t>(kWidth) : kMaxExtendedTerms;
  const std::int32_t p = kWidth > 0 ? kWidth : static_cast<std::int32_t>(input.coefficients.size());
  const std::int32_t n = input.n;
  const std::int32_t q = input.q;
  const std::size_t packedCount = static_cast<std::size_t>(p) * static_cast<std::size_t>(p + 1) / 2;
  const std::size_t stride = static_cast<std::size_t>(p) + packedCount;
  const std::size_t span = static_cast<std::size_t>(q) + 1 + kRoomBelow;
  double* const cellStore = workspace.cells.data() + kRoomBelow;
  const Cells cells{cellStore, cellStore + span, cellStore + 2 * span, span};
  const double largest = largestPredictor(q);
  const auto rowWidth = static_cast<std::size_t>(input.data->rowWidth);
  const double* const row = input.data->rows.data() + static_cast<std::size_t>(input.first) * rowWidth;
  const double sign = input.complement ? -1.0 : 1.0;
  std::array<std::size_t, kRoom> column;
  std::array<double, kRoom> beta;
  std::array<double, kRoom> origin;  // the first record's values
  std::array<double, kRoom> chosenSums;
  std::array<bool, kRoom> constant;
  for (std::int32_t j = 0; j < p; ++j) {
    column[j] = static_cast<std::size_t>(input.data->termOrder[static_cast<std::size_t>(j)] - 1);
    beta[j] = input.coefficients[static_cast<std::size_t>(j)];
    origin[j] = row[column[j]];
    constant[j] = true;
    chosenSums[j] = 0.0;
  }

  // S(0) = 1 with no spread; the other sizes, and the room below 0, have
  // no sets yet.
  std::fill(cells.value - kRoomBelow, cells.value + q + 1, 0.0);
  std::fill(cells.exponent - kRoomBelow, cells.exponent + q + 1, kNoSetsExponent);
  std::fill(cells.moments - kRoomBelow, cells.moments - kRoomBelow + stride * span, 0.0);
  cells.value[0] = 0.5;
  cells.exponent[0] = 1.0;

  // The records' values measured from the first record, and their weights,
  // prepared kChunk records at a time into a ring of two chunks; negating
  // a difference is exact, so that the complement's values are those of
  // origin - x to the bit. False when a linear predictor is not an
  // ordinary number.
  double* const values = workspace.values.data();
  double* const mantissas = workspace.weights.data();
  double* const exponents = mantissas + 2 * kChunk;
  chosenPredictor = 0.0;
  const auto prepareChunk = [&](std::int32_t begin) {
    const std::int32_t end = std::min(begin + kChunk, n);
    bool ordinary = true;
    for (std::int32_t k = begin; k < end; ++k) {
      const double* x = row + static_cast<std::size_t>(k) * rowWidth;
      const std::int32_t slot = k % (2 * kChunk);
      double* z = values + static_cast<std::size_t>(slot) * static_cast<std::size_t>(p);
      double eta = 0.0;
      for (std::int32_t j = 0; j < p; ++j) {
        const double value = x[column[j]];
        constant[j] = constant[j] && value == origin[j];
        z[j] = sign * (value - origin[j]);
        eta = eta + beta[j] * z[j];
      }
      if (k >= input.chosenFirst && k < input.chosenEnd) {
        chosenPredictor = chosenPredictor + eta;
        for (std::int32_t j = 0; j < p; ++j) {
          chosenSums[j] = chosenSums[j] + z[j];
        }
      }
      ordinary = ordinary && std::abs(eta) <= largest;
      mantissas[slot] = eta;
    }
    // The weights after the values, so that the calls of the exponential
    // find little to keep.
    for (std::int32_t k = begin; ordinary && k < end; ++k) {
      const std::int32_t slot = k % (2 * kChunk);
      const ScaledWeight weight = scaledExp(mantissas[slot]);
      mantissas[slot] = weight.mantissa;
      exponents[slot] = weight.exponent;
    }
    return ordinary;
  };
  const auto valuesOf = [&](std::int32_t k) {
    return values + static_cast<std::size_t>(k % (2 * kChunk)) * static_cast<std::size_t>(p);
  };
  const auto high = [&](std::int32_t k) { return std::min(k + 1, q); };
  const auto low = [&](std::int32_t k) { return std::max(1, q - (n - 1 - k)); };
  // The shares of two records, by the parity of k.
  double* const shares = workspace.shares.data() + kRoomBelow;
  const auto sharesOf = [&](std::int32_t k) { return shares + static_cast<std::size_t>(k % 2) * 2 * span; };
  const auto takeSums = [&](std::int32_t k) {
    const std::int32_t slot = k % (2 * kChunk);
    mergeSums<kLanes>(q, low(k), high(k), {mantissas[slot], exponents[slot]}, cells, sharesOf(k));
    if (k % kNormalisationInterval == kNormalisationInterval - 1) {
      normalise(cells, q);
    }
  };
  bool ordinary = prepareChunk(0);
  if (ordinary) {
    takeSums(0);
  }
  for (std::int32_t k = 0; ordinary && k < n; ++k) {
    if (k + 1 < n) {
      if ((k + 1) % kChunk == 0) {
        ordinary = prepareChunk(k + 1);
        if (!ordinary) {
          break;
        }
      }
      takeSums(k + 1);
    }
    mergeMoments<kWidth, kLanes>(p, q, low(k), high(k), valuesOf(k), cells, sharesOf(k));
  }
  for (std::int32_t j = 0; j < p; ++j) {
    workspace.record[static_cast<std::size_t>(j)] = chosenSums[j];
    workspace.constant[static_cast<std::size_t>(j)] = constant[j] ? 1 : 0;
  }
  logTotal = std::log(cells.value[q]) + cells.exponent[q] * kLn2;
  return ordinary;
}

using Recursion = bool (*)(const RecursionInput&, RecursionWorkspace&, double&, double&);

template <std::int32_t kWidth>
[[gnu::noinline]] bool recurseTwo(const RecursionInput& input, RecursionWorkspace& workspace, double& logTotal,
                                  double& chosenPredictor) {
  return recurse<kWidth, 2>(input, workspace, logTotal, chosenPredictor);
}

template <std::int32_t kWidth>
[[gnu::noinline]] PELLUCIDA_FOUR_LANES bool recurseFour(const RecursionInput& input, RecursionWorkspace& workspace,
                                                        double& logTotal, double& chosenPredictor) {
  return recurse<kWidth, 4>(input, workspace, logTotal, chosenPredictor);
}

// The recursion for p terms, sizes taken four at a time where the
// processor has the registers, two otherwise.
Recursion recursionFor(std::int32_t p) {
  if (lanes::fourLanesAvailable()) {
    switch (p) {
      case 1: return recurseFour<1>;
      case 2: return recurseFour<2>;
      case 3: return recurseFour<3>;
      case 4: return recurseFour<4>;
      case 5: return recurseFour<5>;
      case 6: return recurseFour<6>;
      default: return recurseFour<0>;
    }
  }
  switch (p) {
    case 1: return recurseTwo<1>;
    case 2: return recurseTwo<2>;
    case 3: return recurseTwo<3>;
    case 4: return recurseTwo<4>;
    case 5: return recurseTwo<5>;
    case 6: return recurseTwo<6>;
    default: return recurseTwo<0>;
  }
}

}  // namespace

namespace {

// The doubles of each part of the workspace for sets of `setSize` and p terms.
struct WorkspaceSizes {
  std::size_t cells;
  std::size_t shares;
  std::size_t values;
  std::size_t weights;
};

WorkspaceSizes workspaceSizes(std::int32_t setSize, std::int32_t p) {
  const auto width = static_cast<std::size_t>(p);
  // Room below size 0 for the lowest groups.
  const std::size_t span = static_cast<std::size_t>(setSize) + 1 + kRoomBelow;
  const std::size_t rows = 2 + width + width * (width + 1) / 2;
  return {rows * span, 4 * span, 2 * kChunk * width, 4 * kChunk};
}

}  // namespace

void RecursionWorkspace::reserve(std::int32_t setSize, std::int32_t p) {
  const WorkspaceSizes sizes = workspaceSizes(setSize, p);
  if (cells.size() < sizes.cells) {
    cells.resize(sizes.cells);
  }
  if (shares.size() < sizes.shares) {
    shares.resize(sizes.shares);
  }
  if (values.size() < sizes.values) {
    values.resize(sizes.values);
  }
  if (weights.size() < sizes.weights) {
    weights.resize(sizes.weights);
  }
  const auto width = static_cast<std::size_t>(p);
  if (record.size() < width) {
    record.resize(width);
    constant.resize(width);
  }
}

std::uint64_t RecursionWorkspace::bytesFor(std::int32_t setSize, std::int32_t p) {
  const WorkspaceSizes sizes = workspaceSizes(setSize, p);
  const auto width = static_cast<std::uint64_t>(p);
  return (sizes.cells + sizes.shares + sizes.values + sizes.weights + width) * sizeof(double) + width;
}

void RecursiveLikelihood(std::span<const double> coefficients, const StratumExtent& stratum, const TermRows& data,
                         RecursionWorkspace& workspace, LikelihoodTotalsView totals) {
  const auto p = static_cast<std::int32_t>(coefficients.size());
  const std::int32_t n = stratum.recordCount;
  const std::int32_t leading = stratum.leadingCount;
  const std::size_t packedCount = static_cast<std::size_t>(p) * static_cast<std::size_t>(p + 1) / 2;
  if (leading < 0 || n < leading || stratum.first < 0 || data.rowWidth < 0 ||
      data.termOrder.size() < static_cast<std::size_t>(p) || totals.score.size() < static_cast<std::size_t>(p) ||
      totals.information.size() < packedCount ||
      (static_cast<std::size_t>(stratum.first) + static_cast<std::size_t>(n)) * static_cast<std::size_t>(data.rowWidth) >
          data.rows.size()) {
    std::abort();  // the fit validates its input before any stratum is visited
  }
  for (std::int32_t j = 0; j < p; ++j) {
    const std::int32_t position = data.termOrder[static_cast<std::size_t>(j)];
    if (position < 1 || position > data.rowWidth) {
      std::abort();
    }
  }
  // The sets are those of the smaller group: the observed set itself, or
  // its complement, whose probability under the negated values is the
  // observed set's.
  const bool complement = leading > n - leading;
  const std::int32_t q = complement ? n - leading : leading;
  if (q == 0) {
    return;
  }
  workspace.reserve(q, p);
  const RecursionInput input{coefficients, &data,   stratum.first, n, q, complement, complement ? leading : 0,
                             complement ? n : leading};
  double logTotal = 0.0;
  double chosenPredictor = 0.0;
  const std::uint8_t* const constant = workspace.constant.data();
  if (!recursionFor(p)(input, workspace, logTotal, chosenPredictor)) {
    // Not a number: the fit reports it rather than a result without meaning.
    const double nothing = std::numeric_limits<double>::quiet_NaN();
    totals.logLikelihood = totals.logLikelihood + nothing;
    for (std::size_t e = 0; e < packedCount; ++e) {
      totals.information[e] = totals.information[e] + nothing;
    }
    for (std::int32_t j = 0; j < p; ++j) {
      totals.score[static_cast<std::size_t>(j)] = totals.score[static_cast<std::size_t>(j)] + nothing;
    }
    return;
  }

  const std::size_t span = static_cast<std::size_t>(q) + 1 + kRoomBelow;
  const double* const moments = workspace.cells.data() + 2 * span + kRoomBelow + q;
  const double* const chosenSums = workspace.record.data();
  totals.logLikelihood = totals.logLikelihood + chosenPredictor;
  totals.logLikelihood = totals.logLikelihood - logTotal;
  std::size_t packed = 0;
  for (std::int32_t j = 0; j < p; ++j) {
    const auto jj = static_cast<std::size_t>(j);
    if (constant[j] == 0) {
      totals.score[jj] = totals.score[jj] + (chosenSums[j] - moments[jj * span]);
    }
    for (std::int32_t i = 0; i <= j; ++i, ++packed) {
      if (constant[j] == 0 && constant[i] == 0) {
        const double covariance = moments[(static_cast<std::size_t>(p) + packed) * span];
        totals.information[packed] = totals.information[packed] + covariance;
      }
    }
  }
}

}  // namespace pellucida
