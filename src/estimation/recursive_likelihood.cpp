#include "estimation/recursive_likelihood.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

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

// Room for the model's values wherever its width is fixed when the program
// is compiled (kWidth > 0) or not (0).
template <std::int32_t kWidth>
constexpr std::size_t kRoom = kWidth > 0 ? static_cast<std::size_t>(kWidth) : kMaxExtendedTerms;

// The largest linear predictor the recursion takes for a chosen group of q
// records: the powers of two of q weights, added up, stay whole numbers
// that a double holds exactly. Beyond it (and beyond 10^15 for any q) a
// weight has no meaning a fit could use.
double largestPredictor(std::int32_t q) { return std::min(1.0e15, 0x1.0p51 / (static_cast<double>(q) + 1.0)); }

// The most lanes a value has.
constexpr std::int32_t kMostLanes = 4;
// Room below size 0 in each row of cells when the lanes hold set sizes:
// the lowest group of the widest lanes and the group below it.
constexpr std::int32_t kRoomBelow = 2 * kMostLanes;
// The power of two of a partial sum that has no sets yet: far below any
// that a real sum reaches, so that a zero beside a real sum scales to zero.
constexpr double kNoSetsExponent = -0x1.0p60;
// Records prepared at a time.
constexpr std::int32_t kChunk = 64;
// Records between normalisations: each merge moves a mantissa by at most a
// factor of 2 or 1/2, so that they stay within 2^-40..2^40, where a
// contribution scaled to 0 beside another is below 2^-900 of it.
constexpr std::int32_t kNormalisationInterval = 32;

// exp(eta) as mantissa in [0.5, 1) x 2^exponent, the exponent a whole
// number held in a double, for |eta| within largestPredictor: within +-700
// the plain exponential, brought to its mantissa exactly.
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
// difference of large numbers. The sums go one record ahead of the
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

// The moments step for lanes of cells whose quantity s is at moment + s *
// stride; load(at, cell, below) gives the cells of a quantity and those one
// size below. terms[j] holds the record's value of term j in each lane.
template <std::int32_t kWidth, std::int32_t kLanes, typename Load>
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
void normalise(double& value, double& power) {
  if (value != 0.0) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const auto biased = static_cast<std::int32_t>((bits >> 52) & 0x7ffU);
    value = std::bit_cast<double>((bits & ~(std::uint64_t{0x7ffU} << 52)) | (std::uint64_t{1022} << 52));
    power = power + static_cast<double>(biased - 1022);
  }
}

// What the recursion works from: the stratum's records as the model's
// terms, measured from the first record (negated when the complement is
// recursed), and the chosen group.
struct RecursionInput {
  std::span<const double> coefficients;
  const TermRows* data = nullptr;
  std::int32_t first = 0;  // the stratum's first record
  std::int32_t n = 0;
  std::int32_t q = 0;  // the size of the chosen group
  bool complement = false;
  std::int32_t chosenFirst = 0;
  std::int32_t chosenEnd = 0;
};

RecursionInput recursionInput(std::span<const double> coefficients, const StratumExtent& stratum,
                              const TermRows& data) {
  const std::int32_t n = stratum.recordCount;
  const std::int32_t leading = stratum.leadingCount;
  // The sets are those of the smaller group: the observed set itself, or
  // its complement, whose probability under the negated values is the
  // observed set's.
  const bool complement = leading > n - leading;
  return {coefficients, &data, stratum.first, n, complement ? n - leading : leading, complement,
          complement ? leading : 0, complement ? n : leading};
}

// The records of one stratum, measured from its first record and with
// their weights, prepared kChunk at a time into a ring of two chunks in
// `values` (p each) and `weights` (mantissas, then powers of two); and what
// the preparation finds on the way: the chosen group's linear predictor
// and sums, and the terms that keep one value throughout. Negating a
// difference is exact, so that the complement's values are those of
// origin - x to the bit.
template <std::int32_t kWidth>
class StratumRecords {
 public:
  StratumRecords(const RecursionInput& input, double* values, double* weights)
      : input_(input), values_(values), mantissas_(weights), exponents_(weights + 2 * kChunk) {
    p_ = kWidth > 0 ? kWidth : static_cast<std::int32_t>(input.coefficients.size());
    rowWidth_ = static_cast<std::size_t>(input.data->rowWidth);
    row_ = input.data->rows.data() + static_cast<std::size_t>(input.first) * rowWidth_;
    sign_ = input.complement ? -1.0 : 1.0;
    largest_ = largestPredictor(input.q);
    for (std::int32_t j = 0; j < p_; ++j) {
      column_[j] = static_cast<std::size_t>(input.data->termOrder[static_cast<std::size_t>(j)] - 1);
      beta_[j] = input.coefficients[static_cast<std::size_t>(j)];
      origin_[j] = row_[column_[j]];
      constant_[j] = true;
      chosenSums_[j] = 0.0;
    }
  }

  // Prepares the chunk of records from `begin`; false, from then on, once
  // a linear predictor is not an ordinary number.
  bool prepare(std::int32_t begin) {
    const std::int32_t end = std::min(begin + kChunk, input_.n);
    for (std::int32_t k = begin; k < end; ++k) {
      const double* x = row_ + static_cast<std::size_t>(k) * rowWidth_;
      double* z = values(k);
      double eta = 0.0;
      for (std::int32_t j = 0; j < p_; ++j) {
        const double value = x[column_[j]];
        constant_[j] = constant_[j] && value == origin_[j];
        z[j] = sign_ * (value - origin_[j]);
        eta = eta + beta_[j] * z[j];
      }
      if (k >= input_.chosenFirst && k < input_.chosenEnd) {
        chosenPredictor_ = chosenPredictor_ + eta;
        for (std::int32_t j = 0; j < p_; ++j) {
          chosenSums_[j] = chosenSums_[j] + z[j];
        }
      }
      ordinary_ = ordinary_ && std::abs(eta) <= largest_;
      mantissas_[slot(k)] = eta;
    }
    // The weights after the values, so that the calls of the exponential
    // find little to keep.
    for (std::int32_t k = begin; ordinary_ && k < end; ++k) {
      const ScaledWeight weight = scaledExp(mantissas_[slot(k)]);
      mantissas_[slot(k)] = weight.mantissa;
      exponents_[slot(k)] = weight.exponent;
    }
    return ordinary_;
  }

  const double* values(std::int32_t k) const {
    return values_ + static_cast<std::size_t>(slot(k)) * static_cast<std::size_t>(p_);
  }
  double* values(std::int32_t k) { return values_ + static_cast<std::size_t>(slot(k)) * static_cast<std::size_t>(p_); }
  double mantissa(std::int32_t k) const { return mantissas_[slot(k)]; }
  double exponent(std::int32_t k) const { return exponents_[slot(k)]; }
  bool ordinary() const { return ordinary_; }
  double chosenPredictor() const { return chosenPredictor_; }
  double chosenSum(std::int32_t j) const { return chosenSums_[j]; }
  bool constant(std::int32_t j) const { return constant_[j]; }

 private:
  static std::int32_t slot(std::int32_t k) { return k % (2 * kChunk); }

  RecursionInput input_;
  double* values_;
  double* mantissas_;
  double* exponents_;
  std::int32_t p_ = 0;
  std::size_t rowWidth_ = 0;
  const double* row_ = nullptr;
  double sign_ = 1.0;
  double largest_ = 0.0;
  std::array<std::size_t, kRoom<kWidth>> column_;
  std::array<double, kRoom<kWidth>> beta_;
  std::array<double, kRoom<kWidth>> origin_;
  std::array<double, kRoom<kWidth>> chosenSums_;
  std::array<bool, kRoom<kWidth>> constant_;
  double chosenPredictor_ = 0.0;
  bool ordinary_ = true;
};

// The lowest and highest sizes of record k's cells.
std::int32_t lowestSize(std::int32_t n, std::int32_t q, std::int32_t k) { return std::max(1, q - (n - 1 - k)); }
std::int32_t highestSize(std::int32_t q, std::int32_t k) { return std::min(k + 1, q); }

// One stratum's result: its share is added from it.
struct RecursionResult {
  bool ordinary = true;
  double logTotal = 0.0;  // ln S(n, q)
  double chosenPredictor = 0.0;
  std::array<double, kMaxExtendedTerms> chosenSums;
  std::array<bool, kMaxExtendedTerms> constant;
  const double* moments = nullptr;  // quantity s (means, then covariances) at moments[s * stride]
  std::size_t stride = 0;
};

template <std::int32_t kWidth>
void takeFindings(const StratumRecords<kWidth>& records, std::int32_t p, RecursionResult& result) {
  result.ordinary = records.ordinary();
  result.chosenPredictor = records.chosenPredictor();
  for (std::int32_t j = 0; j < p; ++j) {
    result.chosenSums[j] = records.chosenSum(j);
    result.constant[j] = records.constant(j);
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
template <std::int32_t kWidth, std::int32_t kLanes, typename Load>
[[gnu::always_inline]] inline void takeMoments(std::int32_t p, const CellSteps& cells, double* moments,
                                               const LaneValue<kLanes>* terms) {
  using Value = LaneValue<kLanes>;
  for (std::ptrdiff_t at = cells.top; at >= cells.bottom; at -= cells.step) {
    Value pi;
    Value rest;
    loadLanes<kLanes>(pi, cells.shares + at);
    loadLanes<kLanes>(rest, cells.shares + cells.row + at);
    mergeMoments<kWidth, kLanes>(p, pi, rest, terms, moments + at, cells.row, Load{});
  }
}

// The records of one stratum, its set sizes in the lanes. The cells of a
// quantity are a row of `span` doubles, size r at index r (from
// -kRoomBelow). The sizes go kLanes at a time from the top, in groups on a
// grid fixed by q: each group reads its cells and those of the group below
// before it writes its own, and so reads whole groups as the record before
// wrote them. A group may reach above the record's highest size and below
// its lowest (cells no later size reads) and below 1, where every cell has
// no sets, which leaves it, and the size 0 next to it, as it is.
template <std::int32_t kWidth, std::int32_t kLanes>
[[gnu::always_inline]] inline void recurseSizes(const RecursionInput& input, RecursionWorkspace& workspace,
                                                RecursionResult& result) {
  using Value = LaneValue<kLanes>;
  const std::int32_t p = kWidth > 0 ? kWidth : static_cast<std::int32_t>(input.coefficients.size());
  const std::int32_t n = input.n;
  const std::int32_t q = input.q;
  const std::size_t quantities = static_cast<std::size_t>(p) * static_cast<std::size_t>(p + 3) / 2;
  const std::size_t span = static_cast<std::size_t>(q) + 1 + kRoomBelow;
  double* const value = workspace.cells.data() + kRoomBelow;
  double* const power = value + span;
  double* const moments = power + span;
  // S(0) = 1 with no spread; the other sizes, and the room below 0, have
  // no sets yet.
  std::fill(value - kRoomBelow, value + q + 1, 0.0);
  std::fill(power - kRoomBelow, power + q + 1, kNoSetsExponent);
  std::fill(moments - kRoomBelow, moments - kRoomBelow + quantities * span, 0.0);
  value[0] = 0.5;
  power[0] = 1.0;
  // The cells of record k, and its shares among those of two records.
  double* const shares = workspace.shares.data() + kRoomBelow;
  const auto cellsOf = [&](std::int32_t k) {
    const auto steps = static_cast<std::uint32_t>(q - highestSize(q, k)) / static_cast<std::uint32_t>(kLanes);
    const std::int32_t top = q - static_cast<std::int32_t>(steps) * kLanes;
    return CellSteps{top - kLanes + 1, lowestSize(n, q, k) - kLanes + 1, kLanes, span,
                     shares + static_cast<std::size_t>(k % 2) * 2 * span};
  };

  // (No lambda holds vector code: one that is not inlined would be
  // compiled without the four lanes' instructions.)
  StratumRecords<kWidth> records(input, workspace.values.data(), workspace.weights.data());
  for (std::int32_t k = -1; k < n; ++k) {
    const std::int32_t next = k + 1;
    if (next < n) {
      if (next % kChunk == 0 && !records.prepare(next)) {
        break;  // not an ordinary number: the result is not added
      }
      Value mantissa;
      Value exponent;
      splatLanes<kLanes>(mantissa, records.mantissa(next));
      splatLanes<kLanes>(exponent, records.exponent(next));
      takeSums<kLanes, LoadSizes<kLanes>>(cellsOf(next), value, power, mantissa, exponent);
      if (next % kNormalisationInterval == kNormalisationInterval - 1) {
        for (std::int32_t r = 1; r <= q; ++r) {
          normalise(value[r], power[r]);
        }
      }
    }
    if (k < 0) {
      continue;
    }
    std::array<Value, kRoom<kWidth>> terms;
    const double* z = records.values(k);
    for (std::int32_t j = 0; j < p; ++j) {
      splatLanes<kLanes>(terms[j], z[j]);
    }
    takeMoments<kWidth, kLanes, LoadSizes<kLanes>>(p, cellsOf(k), moments, terms.data());
  }
  takeFindings(records, p, result);
  result.logTotal = std::log(value[q]) + power[q] * kLn2;
  result.moments = moments + q;
  result.stride = span;
}

// The records of kLanes strata of one shape side by side, a stratum in each
// lane. The cells of a quantity are a row of (q + 1) x kLanes doubles, the
// lanes of size r at index r x kLanes; the sizes go one at a time from the
// top, each reading its cells and those one size lower before it writes its
// own.
template <std::int32_t kWidth, std::int32_t kLanes>
[[gnu::always_inline]] inline void recurseStrata(const std::array<RecursionInput, kLanes>& inputs,
                                                 RecursionWorkspace& workspace,
                                                 std::array<RecursionResult, kLanes>& results) {
  using Value = LaneValue<kLanes>;
  const std::int32_t p = kWidth > 0 ? kWidth : static_cast<std::int32_t>(inputs[0].coefficients.size());
  const std::int32_t n = inputs[0].n;
  const std::int32_t q = inputs[0].q;
  const std::size_t quantities = static_cast<std::size_t>(p) * static_cast<std::size_t>(p + 3) / 2;
  const std::size_t row = (static_cast<std::size_t>(q) + 1) * kLanes;
  double* const value = workspace.cells.data();
  double* const power = value + row;
  double* const moments = power + row;
  std::fill(value, value + row, 0.0);
  std::fill(power, power + row, kNoSetsExponent);
  std::fill(moments, moments + quantities * row, 0.0);
  std::fill(value, value + kLanes, 0.5);
  std::fill(power, power + kLanes, 1.0);
  double* const shares = workspace.shares.data();
  const auto cellsOf = [&](std::int32_t k) {
    return CellSteps{highestSize(q, k) * kLanes, lowestSize(n, q, k) * kLanes, kLanes, row,
                     shares + static_cast<std::size_t>(k % 2) * 2 * row};
  };

  // Each stratum's records, with a ring of its own; reached through data(),
  // as GCC 12 merges the element access of the arrays of two and of four
  // and then sees the merged one reach beyond the array of two.
  std::array<std::optional<StratumRecords<kWidth>>, kLanes> room;
  std::optional<StratumRecords<kWidth>>* const records = room.data();
  for (std::int32_t l = 0; l < kLanes; ++l) {
    const auto ring = static_cast<std::size_t>(l);
    records[l].emplace(inputs[l], workspace.values.data() + ring * 2 * kChunk * static_cast<std::size_t>(p),
                       workspace.weights.data() + ring * 4 * kChunk);
  }
  // The strata's own lanes: a stratum whose linear predictor is not an
  // ordinary number goes on with weights of 1, and is not added. (No lambda
  // holds vector code: one that is not inlined would be compiled without
  // the four lanes' instructions.)
  for (std::int32_t k = -1; k < n; ++k) {
    const std::int32_t next = k + 1;
    if (next < n) {
      if (next % kChunk == 0) {
        for (std::int32_t l = 0; l < kLanes; ++l) {
          records[l]->prepare(next);
        }
      }
      std::array<double, kLanes> mantissas;
      std::array<double, kLanes> exponents;
      for (std::int32_t l = 0; l < kLanes; ++l) {
        const bool ordinary = records[l]->ordinary();
        mantissas[l] = ordinary ? records[l]->mantissa(next) : ScaledWeight{}.mantissa;
        exponents[l] = ordinary ? records[l]->exponent(next) : ScaledWeight{}.exponent;
      }
      Value mantissa;
      Value exponent;
      loadLanes<kLanes>(mantissa, mantissas.data());
      loadLanes<kLanes>(exponent, exponents.data());
      takeSums<kLanes, LoadStrata<kLanes>>(cellsOf(next), value, power, mantissa, exponent);
      if (next % kNormalisationInterval == kNormalisationInterval - 1) {
        for (std::size_t at = kLanes; at < row; ++at) {
          normalise(value[at], power[at]);
        }
      }
    }
    if (k < 0) {
      continue;
    }
    std::array<Value, kRoom<kWidth>> terms;
    for (std::int32_t j = 0; j < p; ++j) {
      std::array<double, kLanes> z;
      for (std::int32_t l = 0; l < kLanes; ++l) {
        z[l] = records[l]->values(k)[j];
      }
      loadLanes<kLanes>(terms[j], z.data());
    }
    takeMoments<kWidth, kLanes, LoadStrata<kLanes>>(p, cellsOf(k), moments, terms.data());
  }
  for (std::int32_t l = 0; l < kLanes; ++l) {
    const std::size_t at = static_cast<std::size_t>(q) * kLanes + static_cast<std::size_t>(l);
    takeFindings(*records[l], p, results[l]);
    results[l].logTotal = std::log(value[at]) + power[at] * kLn2;
    results[l].moments = moments + at;
    results[l].stride = row;
  }
}

template <std::int32_t kWidth>
[[gnu::noinline]] void recurseSizesTwo(const RecursionInput& input, RecursionWorkspace& workspace,
                                       RecursionResult& result) {
  recurseSizes<kWidth, 2>(input, workspace, result);
}

template <std::int32_t kWidth>
[[gnu::noinline]] PELLUCIDA_FOUR_LANES void recurseSizesFour(const RecursionInput& input,
                                                             RecursionWorkspace& workspace, RecursionResult& result) {
  recurseSizes<kWidth, 4>(input, workspace, result);
}

template <std::int32_t kWidth>
[[gnu::noinline]] void recurseStrataTwo(const std::array<RecursionInput, 2>& inputs, RecursionWorkspace& workspace,
                                        std::array<RecursionResult, 2>& results) {
  recurseStrata<kWidth, 2>(inputs, workspace, results);
}

template <std::int32_t kWidth>
[[gnu::noinline]] PELLUCIDA_FOUR_LANES void recurseStrataFour(const std::array<RecursionInput, 4>& inputs,
                                                              RecursionWorkspace& workspace,
                                                              std::array<RecursionResult, 4>& results) {
  recurseStrata<kWidth, 4>(inputs, workspace, results);
}

// The recursion of one stratum for p terms, sizes taken four at a time
// where the processor has the registers, two otherwise.
void recurseOne(std::int32_t p, const RecursionInput& input, RecursionWorkspace& workspace, RecursionResult& result) {
  if (lanes::fourLanesAvailable()) {
    switch (p) {
      case 1: return recurseSizesFour<1>(input, workspace, result);
      case 2: return recurseSizesFour<2>(input, workspace, result);
      case 3: return recurseSizesFour<3>(input, workspace, result);
      case 4: return recurseSizesFour<4>(input, workspace, result);
      case 5: return recurseSizesFour<5>(input, workspace, result);
      case 6: return recurseSizesFour<6>(input, workspace, result);
      default: return recurseSizesFour<0>(input, workspace, result);
    }
  }
  switch (p) {
    case 1: return recurseSizesTwo<1>(input, workspace, result);
    case 2: return recurseSizesTwo<2>(input, workspace, result);
    case 3: return recurseSizesTwo<3>(input, workspace, result);
    case 4: return recurseSizesTwo<4>(input, workspace, result);
    case 5: return recurseSizesTwo<5>(input, workspace, result);
    case 6: return recurseSizesTwo<6>(input, workspace, result);
    default: return recurseSizesTwo<0>(input, workspace, result);
  }
}

// The recursion of kLanes strata of one shape side by side.
template <std::int32_t kLanes>
void recurseTogether(std::int32_t p, const std::array<RecursionInput, kLanes>& inputs, RecursionWorkspace& workspace,
                     std::array<RecursionResult, kLanes>& results) {
  const auto run = [&](auto recursion) { recursion(inputs, workspace, results); };
  if constexpr (kLanes == 4) {
    switch (p) {
      case 1: return run(recurseStrataFour<1>);
      case 2: return run(recurseStrataFour<2>);
      case 3: return run(recurseStrataFour<3>);
      case 4: return run(recurseStrataFour<4>);
      case 5: return run(recurseStrataFour<5>);
      case 6: return run(recurseStrataFour<6>);
      default: return run(recurseStrataFour<0>);
    }
  } else {
    switch (p) {
      case 1: return run(recurseStrataTwo<1>);
      case 2: return run(recurseStrataTwo<2>);
      case 3: return run(recurseStrataTwo<3>);
      case 4: return run(recurseStrataTwo<4>);
      case 5: return run(recurseStrataTwo<5>);
      case 6: return run(recurseStrataTwo<6>);
      default: return run(recurseStrataTwo<0>);
    }
  }
}

// The doubles of each part of the workspace for sets of `setSize` and p
// terms, for either arrangement of the lanes.
struct WorkspaceSizes {
  std::size_t cells;
  std::size_t shares;
  std::size_t values;
  std::size_t weights;
};

WorkspaceSizes workspaceSizes(std::int32_t setSize, std::int32_t p) {
  const auto width = static_cast<std::size_t>(p);
  const std::size_t sizes = static_cast<std::size_t>(setSize) + 1;
  const std::size_t row = std::max(sizes + kRoomBelow, sizes * kMostLanes);
  const std::size_t rows = 2 + width + width * (width + 1) / 2;
  return {rows * row, 4 * row, kMostLanes * 2 * kChunk * width, kMostLanes * 4 * kChunk};
}

// Checks the stratum against the data and the totals (a violation aborts).
void checkStratum(std::int32_t p, const StratumExtent& stratum, const TermRows& data,
                  const LikelihoodTotalsView& totals) {
  const std::int32_t n = stratum.recordCount;
  const std::int32_t leading = stratum.leadingCount;
  const std::size_t packedCount = static_cast<std::size_t>(p) * static_cast<std::size_t>(p + 1) / 2;
  if (p < 0 || p > kMaxExtendedTerms || leading < 0 || n < leading || stratum.first < 0 || data.rowWidth < 0 ||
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
}

// Adds a stratum's share into the totals; a term constant within the
// stratum gets nothing. A stratum whose linear predictor is not an ordinary
// number adds not-a-number, which the fit reports, rather than a result
// without meaning.
void addResult(std::int32_t p, const RecursionResult& result, LikelihoodTotalsView& totals) {
  const std::size_t packedCount = static_cast<std::size_t>(p) * static_cast<std::size_t>(p + 1) / 2;
  if (!result.ordinary) {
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
  const double* const moments = result.moments;
  const std::size_t stride = result.stride;
  totals.logLikelihood = totals.logLikelihood + result.chosenPredictor;
  totals.logLikelihood = totals.logLikelihood - result.logTotal;
  std::size_t packed = 0;
  for (std::int32_t j = 0; j < p; ++j) {
    const auto jj = static_cast<std::size_t>(j);
    if (!result.constant[jj]) {
      totals.score[jj] = totals.score[jj] + (result.chosenSums[jj] - moments[jj * stride]);
    }
    for (std::int32_t i = 0; i <= j; ++i, ++packed) {
      if (!result.constant[jj] && !result.constant[static_cast<std::size_t>(i)]) {
        const double covariance = moments[(static_cast<std::size_t>(p) + packed) * stride];
        totals.information[packed] = totals.information[packed] + covariance;
      }
    }
  }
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
}

std::uint64_t RecursionWorkspace::bytesFor(std::int32_t setSize, std::int32_t p) {
  const WorkspaceSizes sizes = workspaceSizes(setSize, p);
  return (sizes.cells + sizes.shares + sizes.values + sizes.weights) * sizeof(double);
}

void RecursiveLikelihood(std::span<const double> coefficients, const StratumExtent& stratum, const TermRows& data,
                         RecursionWorkspace& workspace, LikelihoodTotalsView totals) {
  RecursiveLikelihood(coefficients, std::span<const StratumExtent>(&stratum, 1), data, workspace, totals);
}

void RecursiveLikelihood(std::span<const double> coefficients, std::span<const StratumExtent> strata,
                         const TermRows& data, RecursionWorkspace& workspace, LikelihoodTotalsView totals) {
  const auto p = static_cast<std::int32_t>(coefficients.size());
  for (const StratumExtent& stratum : strata) {
    checkStratum(p, stratum, data, totals);
  }
  const auto input = [&](std::size_t i) { return recursionInput(coefficients, strata[i], data); };
  const auto sameShape = [&](std::size_t i, std::size_t j) {
    return strata[i].recordCount == strata[j].recordCount && strata[i].leadingCount == strata[j].leadingCount;
  };
  std::size_t i = 0;
  while (i < strata.size()) {
    const RecursionInput first = input(i);
    if (first.q == 0) {
      ++i;  // one group only: a single set, which adds nothing
      continue;
    }
    workspace.reserve(first.q, p);
    std::size_t together = 1;
    while (together < static_cast<std::size_t>(kMostLanes) && i + together < strata.size() &&
           sameShape(i, i + together)) {
      ++together;
    }
    if (together == 4 && lanes::fourLanesAvailable()) {
      std::array<RecursionResult, 4> results;
      recurseTogether<4>(p, {first, input(i + 1), input(i + 2), input(i + 3)}, workspace, results);
      for (const RecursionResult& result : results) {
        addResult(p, result, totals);
      }
      i += 4;
    } else if (together >= 2) {
      std::array<RecursionResult, 2> results;
      recurseTogether<2>(p, {first, input(i + 1)}, workspace, results);
      for (const RecursionResult& result : results) {
        addResult(p, result, totals);
      }
      i += 2;
    } else {
      RecursionResult result;
      recurseOne(p, first, workspace, result);
      addResult(p, result, totals);
      i += 1;
    }
  }
}

}  // namespace pellucida
