#include "estimation/likelihood/recursive_likelihood.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>

#include "estimation/likelihood/recursion_lanes.h"

namespace pellucida {
namespace recursion {
namespace {

// The largest linear predictor the recursion takes for a chosen group of q
// records: the powers of two of q weights, added up, stay whole numbers
// that a double holds exactly. Beyond it (and beyond 10^15 for any q) a
// weight has no meaning a fit could use (docs/recursion.md, "Mantissa and
// power of two").
double largestPredictor(std::int32_t q) { return std::min(1.0e15, 0x1.0p51 / (static_cast<double>(q) + 1.0)); }

// The most lanes a value has.
constexpr std::int32_t kMostLanes = 4;
// Room below size 0 in each row of cells when the lanes hold set sizes:
// the lowest group of the widest lanes and the group below it.
constexpr std::int32_t kRoomBelow = 2 * kMostLanes;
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
  const StrataData* data = nullptr;
  std::int32_t first = 0;  // the stratum's first record
  std::int32_t n = 0;
  std::int32_t q = 0;  // the size of the chosen group
  bool complement = false;
  std::int32_t chosenFirst = 0;
  std::int32_t chosenEnd = 0;
  RecordsProgress* progress = nullptr;  // told of the records taken in
  std::int32_t index = 0;               // the stratum's among those given
};

RecursionInput recursionInput(std::span<const double> coefficients, const StratumExtent& stratum,
                              const StrataData& data, RecordsProgress* progress, std::int32_t index) {
  const std::int32_t n = stratum.recordCount;
  const std::int32_t leading = stratum.leadingCount;
  // The sets are those of the smaller group: the observed set itself, or
  // its complement, whose probability under the negated values is the
  // observed set's.
  const bool complement = leading > n - leading;
  return {coefficients, &data, stratum.first, n, complement ? n - leading : leading, complement,
          complement ? leading : 0, complement ? n : leading, progress, index};
}

// Tells the progress, if any, of the records before `next` once they are
// a multiple of kRecordsBetweenReports.
inline void tellRecordsTaken(const RecursionInput& input, std::int32_t next) {
  if (input.progress != nullptr && next > 0 && next % kRecordsBetweenReports == 0) {
    input.progress->taken(input.index, next, input.n);
  }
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

// One stratum's result, the share the shell adds from it: ln of the chosen
// group's weight less ln S(n, q), the score as the chosen group's sums less
// their mean over the sets (one subtraction, then one addition), and the
// covariances of the set sums.
struct RecursionResult {
  bool ordinary = true;
  double logTotal = 0.0;  // ln S(n, q)
  double chosenPredictor = 0.0;
  std::array<double, kMaxExtendedTerms> chosenSums;
  shell::ConstantTerms constant;
  const double* moments = nullptr;      // quantity s (means, then covariances) at moments[s * stride]
  const double* covariances = nullptr;  // where the covariances start: moments[p * stride]
  const double* third = nullptr;        // and the third moments, when asked for
  std::size_t stride = 0;

  double observedLogWeight() const { return chosenPredictor; }
  double logWeightTotal() const { return logTotal; }
  double score(double u, std::int32_t j) const {
    return u + (chosenSums[static_cast<std::size_t>(j)] - moments[static_cast<std::size_t>(j) * stride]);
  }
  double covariance(std::size_t e) const { return covariances[e * stride]; }
};

template <std::int32_t kWidth>
void takeFindings(const StratumRecords<kWidth>& records, std::int32_t p, RecursionResult& result) {
  result.ordinary = records.ordinary();
  result.chosenPredictor = records.chosenPredictor();
  result.constant.mask = 0;
  for (std::int32_t j = 0; j < p; ++j) {
    result.chosenSums[j] = records.chosenSum(j);
    result.constant.mask |= static_cast<std::uint64_t>(records.constant(j)) << j;
  }
}

// Where the moments of the chosen size q lie, `span` doubles apart.
void placeMoments(std::int32_t p, const double* moments, std::size_t span, RecursionResult& result) {
  result.moments = moments;
  result.covariances = moments + static_cast<std::size_t>(p) * span;
  result.third = moments + static_cast<std::size_t>(p) * static_cast<std::size_t>(p + 3) / 2 * span;
  result.stride = span;
}

// The quantities of each cell: p means and p(p+1)/2 covariances, and with
// kThird the p(p+1)(p+2)/6 third moments.
template <bool kThird>
std::size_t quantitiesOf(std::int32_t p) {
  return static_cast<std::size_t>(p) * static_cast<std::size_t>(p + 3) / 2 + (kThird ? thirdMomentEntries(p) : 0);
}

// The records of one stratum, its set sizes in the lanes. The cells of a
// quantity are a row of `span` doubles, size r at index r (from
// -kRoomBelow). The sizes go kLanes at a time from the top, in groups on a
// grid fixed by q: each group reads its cells and those of the group below
// before it writes its own, and so reads whole groups as the record before
// wrote them. A group may reach above the record's highest size and below
// its lowest (cells no later size reads) and below 1, where every cell has
// no sets, which leaves it, and the size 0 next to it, as it is.
template <std::int32_t kWidth, std::int32_t kLanes, bool kThird = false>
[[gnu::always_inline]] inline void recurseSizes(const RecursionInput& input, RecursionWorkspace& workspace,
                                                RecursionResult& result) {
  using Value = LaneValue<kLanes>;
  const std::int32_t p = kWidth > 0 ? kWidth : static_cast<std::int32_t>(input.coefficients.size());
  const std::int32_t n = input.n;
  const std::int32_t q = input.q;
  const std::size_t quantities = quantitiesOf<kThird>(p);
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
      if (next % kChunk == 0) {
        if (!records.prepare(next)) {
          break;  // not an ordinary number: the result is not added
        }
        tellRecordsTaken(input, next);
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
    takeMoments<kWidth, kLanes, LoadSizes<kLanes>, kThird>(p, cellsOf(k), moments, terms.data());
  }
  takeFindings(records, p, result);
  result.logTotal = std::log(value[q]) + power[q] * kLn2;
  placeMoments(p, moments + q, span, result);
}

// The records of kLanes strata of one shape side by side, a stratum in each
// lane. The cells of a quantity are a row of (q + 1) x kLanes doubles, the
// lanes of size r at index r x kLanes; the sizes go one at a time from the
// top, each reading its cells and those one size lower before it writes its
// own.
template <std::int32_t kWidth, std::int32_t kLanes>
[[gnu::always_inline]] inline void recurseStrata(const RecursionInput* inputs, RecursionWorkspace& workspace,
                                                 RecursionResult* results) {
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
        tellRecordsTaken(inputs[0], next);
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
    placeMoments(p, moments + at, row, results[l]);
  }
}

// The shell's inner step: one stratum with its set sizes in the lanes (four
// where the processor has the registers, two otherwise), or kLanes strata
// of one shape side by side, a stratum in each lane.
template <std::int32_t kWidth, std::int32_t kLanes>
struct RecurseSizes {
  [[gnu::always_inline]] static void run(const RecursionInput& input, RecursionWorkspace& workspace,
                                         RecursionResult& result) {
    recurseSizes<kWidth, kLanes>(input, workspace, result);
  }
};

// The same with the third moments, for Firth's penalty.
template <std::int32_t kWidth, std::int32_t kLanes>
struct RecurseSizesWithThirdMoments {
  [[gnu::always_inline]] static void run(const RecursionInput& input, RecursionWorkspace& workspace,
                                         RecursionResult& result) {
    recurseSizes<kWidth, kLanes, true>(input, workspace, result);
  }
};

template <std::int32_t kWidth, std::int32_t kLanes>
struct RecurseStrata {
  [[gnu::always_inline]] static void run(const RecursionInput* inputs, RecursionWorkspace& workspace,
                                         RecursionResult* results) {
    recurseStrata<kWidth, kLanes>(inputs, workspace, results);
  }
};

// The doubles of each part of the workspace for sets of `setSize` and p
// terms, for either arrangement of the lanes.
struct WorkspaceSizes {
  std::size_t cells;
  std::size_t shares;
  std::size_t values;
  std::size_t weights;
};

WorkspaceSizes workspaceSizes(std::int32_t setSize, std::int32_t p, bool third) {
  const auto width = static_cast<std::size_t>(p);
  const std::size_t sizes = static_cast<std::size_t>(setSize) + 1;
  const std::size_t row = std::max(sizes + kRoomBelow, sizes * kMostLanes);
  const std::size_t rows = 2 + (third ? quantitiesOf<true>(p) : quantitiesOf<false>(p));
  return {rows * row, 4 * row, kMostLanes * 2 * kChunk * width, kMostLanes * 4 * kChunk};
}

// What a stratum whose linear predictor is not an ordinary number adds:
// not-a-number, which the fit reports, rather than a result without
// meaning.
void addNotANumber(std::int32_t p, const LikelihoodTotalsView& totals) {
  const std::size_t packedCount = PackedSymmetricMatrix::packedEntries(p);
  const double nothing = std::numeric_limits<double>::quiet_NaN();
  totals.logLikelihood = totals.logLikelihood + nothing;
  for (std::size_t e = 0; e < packedCount; ++e) {
    totals.information[e] = totals.information[e] + nothing;
  }
  for (std::int32_t j = 0; j < p; ++j) {
    totals.score[static_cast<std::size_t>(j)] = totals.score[static_cast<std::size_t>(j)] + nothing;
  }
}

// Recurses kLanes checked strata of one shape (one when kLanes is 1) and
// adds their shares in their order; one at a time and with their third
// moments where the totals ask for those.
template <std::int32_t kLanes>
void recurseRun(std::span<const double> coefficients, const StratumExtent* strata, std::int32_t index,
                const StrataData& data, RecursionWorkspace& workspace, const LikelihoodTotalsView& totals,
                RecordsProgress* progress) {
  const auto p = static_cast<std::int32_t>(coefficients.size());
  const bool third = !totals.thirdMoments.empty();
  std::array<RecursionInput, kLanes> inputs;
  std::array<RecursionResult, kLanes> results;
  for (std::int32_t l = 0; l < kLanes; ++l) {
    inputs[l] = recursionInput(coefficients, strata[l], data, progress, index + l);
  }
  workspace.reserve(inputs[0].q, p, third);
  if constexpr (kLanes == 1) {
    if (third) {
      if (lanes::fourLanesAvailable()) {
        shell::runStep<RecurseSizesWithThirdMoments, 0, 4>(std::cref(inputs[0]), std::ref(workspace),
                                                           std::ref(results[0]));
      } else {
        shell::runStep<RecurseSizesWithThirdMoments, 0, 2>(std::cref(inputs[0]), std::ref(workspace),
                                                           std::ref(results[0]));
      }
    } else if (lanes::fourLanesAvailable()) {
      shell::runAtWidth<RecurseSizes, 4>(p, std::cref(inputs[0]), std::ref(workspace), std::ref(results[0]));
    } else {
      shell::runAtWidth<RecurseSizes, 2>(p, std::cref(inputs[0]), std::ref(workspace), std::ref(results[0]));
    }
  } else {
    shell::runAtWidth<RecurseStrata, kLanes>(p, inputs.data(), std::ref(workspace), results.data());
  }
  for (const RecursionResult& result : results) {
    if (result.ordinary) {
      shell::addShare(p, result, result.constant, totals);
      if (third) {
        for (std::size_t e = 0; e < thirdMomentEntries(p); ++e) {
          totals.thirdMoments[e] = totals.thirdMoments[e] + result.third[e * result.stride];
        }
      }
    } else {
      addNotANumber(p, totals);
    }
  }
}

}  // namespace
}  // namespace recursion

void RecursionWorkspace::reserve(std::int32_t setSize, std::int32_t p, bool thirdMoments) {
  const recursion::WorkspaceSizes sizes = recursion::workspaceSizes(setSize, p, thirdMoments);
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

std::uint64_t RecursionWorkspace::bytesFor(std::int32_t setSize, std::int32_t p, bool thirdMoments) {
  const recursion::WorkspaceSizes sizes = recursion::workspaceSizes(setSize, p, thirdMoments);
  return (sizes.cells + sizes.shares + sizes.values + sizes.weights) * sizeof(double) + 4 * lanes::kLineAlignedSlack;
}

void RecursiveLikelihood(std::span<const double> coefficients, std::span<const StratumExtent> strata,
                         const StrataData& data, RecursionWorkspace& workspace, LikelihoodTotalsView totals,
                         RecordsProgress* progress) {
  const auto p = static_cast<std::int32_t>(coefficients.size());
  shell::checkModel(p, data, totals);
  shell::checkStrata(strata, data, std::numeric_limits<std::int32_t>::max());
  shell::takeRunsOfOneShape(strata, totals.thirdMoments.empty(), [&](auto lanes, const StratumExtent* first) {
    const auto index = static_cast<std::int32_t>(first - strata.data());
    recursion::recurseRun<decltype(lanes)::value>(coefficients, first, index, data, workspace, totals, progress);
  });
}

}  // namespace pellucida
