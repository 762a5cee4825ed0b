#include "estimation/conditional_likelihood.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "estimation/combination_generator.h"
#include "estimation/lane_values.h"

namespace pellucida {
namespace {

// Room for the largest model a stratum may be visited for.
constexpr std::int32_t kTermCapacity = kMaxExtendedTerms;
constexpr std::int32_t kPackedCapacity = kTermCapacity * (kTermCapacity + 1) / 2;

using TermVector = std::array<double, kTermCapacity>;
using PackedVector = std::array<double, kPackedCapacity>;
using TermFlags = std::array<bool, kTermCapacity>;
// x[r * p + j]: term j of record r within the stratum, both from 0.
using StratumValues = std::array<double, kMaxStratumSize * kTermCapacity>;

// What one visit of all the sets of a stratum leaves behind. Only the first
// p (or packed p(p+1)/2) entries of each vector are written and read.
struct SetTotals {
  double observedLogWeight = 0.0;  // ln of the observed set's weight
  TermVector observedSums;         // the observed set's per-term sums
  double weightTotal = 0.0;        // T
  double squaredTotal = 0.0;       // T^2
  // With A_j the sum of w s_j and B(j, k) that of w s_j s_k over the sets:
  TermVector scoreShift;           // A_j / T
  PackedVector covariance;         // (B(j, k) T - A_j A_k) / T^2
  bool sharesFinite = true;        // every shift and covariance is finite
  // The largest weight, and the linear predictor of set i (in the visit's
  // order) at predictors[i * predictorStride]: the heaviest set is looked
  // for only when the largest weight is the whole total or the share is not
  // finite, the only times it is needed.
  double largestWeight = 0.0;
  const double* predictors = nullptr;
  std::int32_t predictorStride = 1;
  std::int32_t setCount = 0;
};

// Where a visit measures weights and sums from: zero for the documented
// computation, the heaviest set for the fallback, whose weights are then
// exp(eta - largest predictor), at most 1, and whose sums are differences
// from the heaviest set's, so that the set that dominates the weights adds
// nothing that the other sets' share would have to be recovered from.
struct Origin {
  double predictor = 0.0;
  const double* sums = nullptr;
};

// The stratum's share of the totals, before it is added in: the logarithms
// of its observed set's weight and of its weight total, and the shifts of
// the score and the covariances of the visit it comes from.
struct Contribution {
  double observedLogWeight = 0.0;
  double logWeightTotal = 0.0;
  const double* scoreShift = nullptr;
  const double* covariance = nullptr;
};

// Strata of the same shape are visited side by side, one in each lane.
using lanes::LaneValue;
using lanes::lane;
using lanes::loadLanes;
using lanes::splatLanes;
using lanes::storeLanes;

// Each stratum's value at one place of its values, one stratum to a lane.
template <std::int32_t kLanes>
[[gnu::always_inline]] inline void gatherLanes(LaneValue<kLanes>& value, const std::array<const double*, kLanes>& x,
                                               std::int32_t index) {
  std::array<double, kLanes> values;
  for (std::int32_t l = 0; l < kLanes; ++l) {
    values[l] = x[l][index];
  }
  loadLanes<kLanes>(value, values.data());
}

// The most exchanges one stratum shape uses.
constexpr std::int32_t kMaxExchanges = kMaxStratumSize * (kMaxStratumSize - 1) + 1;

// Visits every set in the generator's order. The linear predictors and the
// sums are formed by the same operations whatever the origin.
//
// The work is arranged for speed without changing a value or the order of
// any operation on it: kWidth > 0 fixes p when the program is compiled, so
// that the sums and totals of the common small models stay in registers;
// what each exchange of records adds to the sums is formed once; the sets are
// taken in runs whose exponentials are taken together, ahead of the loop
// that adds up the sums and totals, which meanwhile carries the linear
// predictors on through the next run, so that no call interrupts it and
// the predictors' chain of additions overlaps the other work; the search
// for the heaviest set is left until it is needed; and kLanes strata of one
// shape may be visited together. The linear predictors are left in
// `predictors`, kLanes to a set, for that search.
template <std::int32_t kWidth, bool kRelative, std::int32_t kLanes>
[[gnu::always_inline]] inline void visitSets(std::int32_t runtimeWidth, const double* beta,
                                             const std::array<const double*, kLanes>& x, std::int32_t n, std::int32_t m,
                                             const Origin& origin, const std::array<SetTotals*, kLanes>& sets,
                                             double* predictors) {
  static_assert(!kRelative || kLanes == 1, "a stratum is visited from its heaviest set alone");
  using Value = LaneValue<kLanes>;
  constexpr std::size_t kRoom = kWidth > 0 ? static_cast<std::size_t>(kWidth) : kTermCapacity;
  constexpr std::int32_t kRun = 16;
  const std::int32_t p = kWidth > 0 ? kWidth : runtimeWidth;
  const ExchangeSequence sequence = exchangeSequence(n, m);
  const std::uint8_t* const steps = sequence.steps;
  const std::int32_t setCount = sequence.count + 1;
  const Value zero{};

  std::array<Value, kRoom> coefficient;
  for (std::int32_t j = 0; j < p; ++j) {
    splatLanes<kLanes>(coefficient[j], beta[j]);
  }
  // difference[c * p + j] = x[e][j] - x[l][j] for exchange c, which brings
  // record e in and takes record l out: what it adds to the sums.
  std::array<Value, kMaxExchanges * kRoom> difference;
  for (std::int32_t c = 0; c < sequence.exchangeCount; ++c) {
    const std::int32_t entering = sequence.exchanges[c].entering * p;
    const std::int32_t leaving = sequence.exchanges[c].leaving * p;
    for (std::int32_t j = 0; j < p; ++j) {
      Value in;
      Value out;
      gatherLanes<kLanes>(in, x, entering + j);
      gatherLanes<kLanes>(out, x, leaving + j);
      difference[c * p + j] = in - out;
    }
  }

  // The observed set's sums and linear predictor.
  std::array<Value, kRoom> s;
  Value eta = zero;
  for (std::int32_t j = 0; j < p; ++j) {
    s[j] = zero;
    for (std::int32_t r = 0; r < m; ++r) {
      Value value;
      gatherLanes<kLanes>(value, x, r * p + j);
      s[j] = s[j] + value;
      eta = eta + value * coefficient[j];
    }
  }
  storeLanes<kLanes>(predictors, eta);
  std::int32_t known = 1;  // sets whose linear predictor is in `predictors`
  const auto carryPredictor = [&] {
    const Value* d = difference.data() + steps[known - 1] * p;
#pragma GCC unroll 8
    for (std::int32_t j = 0; j < p; ++j) {
      eta = eta + coefficient[j] * d[j];
    }
    storeLanes<kLanes>(predictors + known * kLanes, eta);
    ++known;
  };
  while (known < setCount && known < kRun) {
    carryPredictor();
  }

  const std::int32_t packedCount = p * (p + 1) / 2;
  std::array<Value, kRoom> a;
  std::array<Value, kRoom * (kRoom + 1) / 2> b;
  std::array<Value, kRoom> fromOrigin;
  for (std::int32_t j = 0; j < p; ++j) {
    a[j] = zero;
  }
  for (std::int32_t e = 0; e < packedCount; ++e) {
    b[e] = zero;
  }
  // The sums the totals take: the set's own, or less the origin's.
  const auto measure = [&] {
    if constexpr (kRelative) {
      for (std::int32_t j = 0; j < p; ++j) {
        fromOrigin[j] = s[j] - origin.sums[j];
      }
    }
  };
  const auto addSet = [&](const std::array<Value, kRoom>& sums, const Value& w) {
    std::int32_t packed = 0;
#pragma GCC unroll 8
    for (std::int32_t j = 0; j < p; ++j) {
      const Value sj = sums[j];
      a[j] = a[j] + sj * w;
#pragma GCC unroll 8
      for (std::int32_t k = 0; k <= j; ++k) {
        b[packed] = b[packed] + sj * sums[k] * w;
        ++packed;
      }
    }
  };
  // The weights of the present run, kLanes to a set.
  std::array<double, kRun * kLanes> weights;
  Value total = zero;
  Value largestWeight = zero;
  const auto visit = [&](std::int32_t i) {
    Value w;
    loadLanes<kLanes>(w, weights.data() + (i % kRun) * kLanes);
    total = total + w;
    largestWeight = largestWeight < w ? w : largestWeight;
    if constexpr (kRelative) {
      addSet(fromOrigin, w);
    } else {
      addSet(s, w);
    }
  };
  const auto takeStep = [&](std::int32_t i) {
    const Value* d = difference.data() + steps[i] * p;
#pragma GCC unroll 8
    for (std::int32_t j = 0; j < p; ++j) {
      s[j] = s[j] + d[j];
    }
    measure();
  };

  measure();
  for (std::int32_t j = 0; j < p; ++j) {
    for (std::int32_t l = 0; l < kLanes; ++l) {
      sets[l]->observedSums[j] = lane<kLanes>(kRelative ? fromOrigin[j] : s[j], l);
    }
  }
  for (std::int32_t begin = 0; begin < setCount; begin += kRun) {
    const std::int32_t end = std::min(begin + kRun, setCount);
    for (std::int32_t i = begin; i < end; ++i) {
      const double* predictor = predictors + i * kLanes;
      double* w = weights.data() + (i - begin) * kLanes;
#pragma GCC unroll 4
      for (std::int32_t l = 0; l < kLanes; ++l) {
        w[l] = kRelative ? std::exp(predictor[l] - origin.predictor) : std::exp(predictor[l]);
      }
    }
    if (begin == 0) {
      for (std::int32_t l = 0; l < kLanes; ++l) {
        // The total's first addition was 0 + the observed set's weight.
        // Relative to the heaviest set that weight may underflow, although
        // its logarithm is an ordinary number.
        sets[l]->observedLogWeight = kRelative ? predictors[l] - origin.predictor : std::log(0.0 + weights[l]);
      }
    }
    const std::int32_t carried = begin + std::min(end - begin, setCount - known);
    std::int32_t i = begin;
    for (; i < carried; ++i) {
      visit(i);
      carryPredictor();
      takeStep(i);
    }
    for (; i < end; ++i) {
      visit(i);
      takeStep(i);
    }
  }
  // The shifts of the score and the covariances, for all lanes at once.
  const Value squared = total * total;
  std::int32_t packed = 0;
  for (std::int32_t j = 0; j < p; ++j) {
    for (std::int32_t k = 0; k <= j; ++k, ++packed) {
      b[packed] = (b[packed] * total - a[j] * a[k]) / squared;
    }
  }
  for (std::int32_t j = 0; j < p; ++j) {
    a[j] = a[j] / total;
  }
  // x - x is 0 for every finite x and not a number otherwise.
  Value infinities = zero;
  for (std::int32_t j = 0; j < p; ++j) {
    infinities = infinities + (a[j] - a[j]);
  }
  for (std::int32_t e = 0; e < packedCount; ++e) {
    infinities = infinities + (b[e] - b[e]);
  }
  for (std::int32_t l = 0; l < kLanes; ++l) {
    SetTotals& lanes = *sets[l];
    lanes.weightTotal = lane<kLanes>(total, l);
    lanes.squaredTotal = lane<kLanes>(squared, l);
    lanes.largestWeight = lane<kLanes>(largestWeight, l);
    lanes.sharesFinite = lane<kLanes>(infinities, l) == 0.0;
    lanes.predictors = predictors + l;
    lanes.predictorStride = kLanes;
    lanes.setCount = setCount;
    for (std::int32_t j = 0; j < p; ++j) {
      lanes.scoreShift[j] = lane<kLanes>(a[j], l);
    }
    for (std::int32_t e = 0; e < packedCount; ++e) {
      lanes.covariance[e] = lane<kLanes>(b[e], l);
    }
  }
}

// The heaviest set: the first whose linear predictor exceeds all before
// it, none when no predictor exceeds minus infinity.
struct HeaviestSet {
  double predictor = -std::numeric_limits<double>::infinity();
  std::int32_t set = -1;
};

HeaviestSet heaviestSet(const SetTotals& sets) {
  HeaviestSet heaviest;
  for (std::int32_t i = 0; i < sets.setCount; ++i) {
    const double predictor = sets.predictors[i * sets.predictorStride];
    if (predictor > heaviest.predictor) {
      heaviest = {predictor, i};
    }
  }
  return heaviest;
}

// The sums of the set the visit reached after `steps` exchanges, carried
// by the additions that the visit made.
void sumsAfter(std::int32_t p, const double* x, std::int32_t n, std::int32_t m, std::int32_t exchanges,
               TermVector& sums) {
  for (std::int32_t j = 0; j < p; ++j) {
    sums[j] = 0.0;
    for (std::int32_t r = 0; r < m; ++r) {
      sums[j] = sums[j] + x[r * p + j];
    }
  }
  const ExchangeSequence sequence = exchangeSequence(n, m);
  for (std::int32_t i = 0; i < exchanges; ++i) {
    const RecordExchange& exchange = sequence.exchanges[sequence.steps[i]];
    for (std::int32_t j = 0; j < p; ++j) {
      sums[j] = sums[j] + (x[exchange.entering * p + j] - x[exchange.leaving * p + j]);
    }
  }
}

// The documented computation for a model of kWidth terms (any, when 0).
template <std::int32_t kWidth, std::int32_t kLanes>
[[gnu::noinline]] void visitFromZeroAt(std::int32_t p, const double* beta, const std::array<const double*, kLanes>& x,
                                       std::int32_t n, std::int32_t m, const std::array<SetTotals*, kLanes>& sets,
                                       double* predictors) {
  visitSets<kWidth, false, kLanes>(p, beta, x, n, m, Origin{}, sets, predictors);
}

// The fallback's visit, relative to the heaviest set.
[[gnu::noinline]] void visitFromHeaviest(std::int32_t p, const double* beta, const double* x, std::int32_t n,
                                         std::int32_t m, const Origin& heaviest, SetTotals& sets, double* predictors) {
  visitSets<0, true, 1>(p, beta, {x}, n, m, heaviest, {&sets}, predictors);
}

// Four strata side by side in the 256-bit registers of processors with
// AVX2, whose operations on each lane are those of SSE2 on one double.
template <std::int32_t kWidth>
[[gnu::noinline]] PELLUCIDA_FOUR_LANES void visitFourFromZeroAt(std::int32_t p, const double* beta,
                                                                const std::array<const double*, 4>& x, std::int32_t n,
                                                                std::int32_t m, const std::array<SetTotals*, 4>& sets,
                                                                double* predictors) {
  visitSets<kWidth, false, 4>(p, beta, x, n, m, Origin{}, sets, predictors);
}

// The documented computation, by the number of terms, for one stratum or
// for two or four of the same shape.
template <std::int32_t kLanes>
void visitFromZero(std::int32_t p, const double* beta, const std::array<const double*, kLanes>& x, std::int32_t n,
                   std::int32_t m, const std::array<SetTotals*, kLanes>& sets, double* predictors) {
  if constexpr (kLanes == 4) {
    switch (p) {
      case 1: return visitFourFromZeroAt<1>(p, beta, x, n, m, sets, predictors);
      case 2: return visitFourFromZeroAt<2>(p, beta, x, n, m, sets, predictors);
      case 3: return visitFourFromZeroAt<3>(p, beta, x, n, m, sets, predictors);
      case 4: return visitFourFromZeroAt<4>(p, beta, x, n, m, sets, predictors);
      case 5: return visitFourFromZeroAt<5>(p, beta, x, n, m, sets, predictors);
      case 6: return visitFourFromZeroAt<6>(p, beta, x, n, m, sets, predictors);
      default: std::abort();  // four at a time only for small models
    }
  } else {
    switch (p) {
      case 1: return visitFromZeroAt<1, kLanes>(p, beta, x, n, m, sets, predictors);
      case 2: return visitFromZeroAt<2, kLanes>(p, beta, x, n, m, sets, predictors);
      case 3: return visitFromZeroAt<3, kLanes>(p, beta, x, n, m, sets, predictors);
      case 4: return visitFromZeroAt<4, kLanes>(p, beta, x, n, m, sets, predictors);
      case 5: return visitFromZeroAt<5, kLanes>(p, beta, x, n, m, sets, predictors);
      case 6: return visitFromZeroAt<6, kLanes>(p, beta, x, n, m, sets, predictors);
      default:
        if constexpr (kLanes == 1) {
          return visitFromZeroAt<0, 1>(p, beta, x, n, m, sets, predictors);
        } else {
          std::abort();  // larger models are visited one stratum at a time
        }
    }
  }
}

// The largest model whose strata are visited two at a time.
constexpr std::int32_t kMaxPairedWidth = 6;

// Forms the stratum's share; false when some part of it is not an ordinary
// finite number (an overflowed or vanished weight total, or an observed set
// whose weight underflowed), so that it must not be added in.
bool formContribution(std::int32_t p, const SetTotals& sets, const TermFlags& constant, Contribution& share) {
  const double tt = sets.squaredTotal;
  share.observedLogWeight = sets.observedLogWeight;
  share.logWeightTotal = std::log(sets.weightTotal);
  share.scoreShift = sets.scoreShift.data();
  share.covariance = sets.covariance.data();
  bool finite = std::isfinite(share.observedLogWeight) && std::isfinite(share.logWeightTotal) &&
                std::isfinite(tt) && tt >= DBL_MIN;
  if (!finite || sets.sharesFinite) {
    return finite;
  }
  // Not a number or infinite counts only for terms that vary.
  std::int32_t packed = 0;
  for (std::int32_t j = 0; j < p; ++j) {
    finite = finite && (constant[j] || std::isfinite(share.scoreShift[j]));
    for (std::int32_t k = 0; k <= j; ++k, ++packed) {
      finite = finite && (constant[j] || constant[k] || std::isfinite(share.covariance[packed]));
    }
  }
  return finite;
}

// A stratum's values, x[r * p + j] for term j of record r, and the terms
// that do not vary within it: a matching variable must add exactly nothing
// to its score and to its row and column of the information, or the
// rounding noise left in their place becomes its own pivot and sends the
// fit astray. Rows that hold the terms in order are used where they are;
// others are gathered into `copy`.
struct GatheredStratum {
  std::int32_t n = 0;
  std::int32_t m = 0;
  const double* x = nullptr;
  TermFlags constant;
  bool anyConstant = false;
  StratumValues copy;
};

// Checks the model against the data and the totals (a violation aborts);
// true when the rows hold the model's terms in order.
bool termsInOrder(std::int32_t p, const TermRows& data, const LikelihoodTotalsView& totals) {
  const auto packedEntries = static_cast<std::size_t>(p) * static_cast<std::size_t>(p + 1) / 2;
  if (p < 0 || p > kTermCapacity || data.rowWidth < 0 || data.termOrder.size() < static_cast<std::size_t>(p) ||
      totals.score.size() < static_cast<std::size_t>(p) || totals.information.size() < packedEntries) {
    std::abort();  // the fit validates its input before any stratum is visited
  }
  bool inOrder = data.rowWidth == p;
  for (std::int32_t j = 0; j < p; ++j) {
    const std::int32_t position = data.termOrder[static_cast<std::size_t>(j)];
    if (position < 1 || position > data.rowWidth) {
      std::abort();
    }
    inOrder = inOrder && position == j + 1;
  }
  return inOrder;
}

// Checks the stratum against the data (a violation aborts).
void checkExtent(const StratumExtent& stratum, const TermRows& data) {
  const std::int32_t n = stratum.recordCount;
  const std::int32_t m = stratum.leadingCount;
  if (m < 0 || n < m || n > kMaxStratumSize || stratum.first < 0 ||
      (static_cast<std::size_t>(stratum.first) + static_cast<std::size_t>(n)) * static_cast<std::size_t>(data.rowWidth) >
          data.rows.size()) {
    std::abort();  // the fit validates its input before any stratum is visited
  }
}

// Gathers a checked stratum; false when it has no leading or no trailing
// record.
bool gather(std::int32_t p, const StratumExtent& stratum, const TermRows& data, bool inOrder,
            GatheredStratum& gathered) {
  const std::int32_t n = stratum.recordCount;
  const std::int32_t m = stratum.leadingCount;
  if (m * (n - m) == 0) {
    return false;
  }
  gathered.n = n;
  gathered.m = m;
  gathered.anyConstant = false;
  const double* const rows = data.rows.data() + static_cast<std::size_t>(stratum.first) * data.rowWidth;
  if (inOrder) {
    gathered.x = rows;
  } else {
    for (std::int32_t j = 0; j < p; ++j) {
      const double* column = rows + (data.termOrder[static_cast<std::size_t>(j)] - 1);
      for (std::int32_t r = 0; r < n; ++r) {
        gathered.copy[r * p + j] = column[static_cast<std::size_t>(r) * data.rowWidth];
      }
    }
    gathered.x = gathered.copy.data();
  }
  const double* const x = gathered.x;
  for (std::int32_t j = 0; j < p; ++j) {
    bool constant = true;
    for (std::int32_t r = 1; r < n; ++r) {
      constant &= x[r * p + j] == x[j];
    }
    gathered.constant[j] = constant;
    gathered.anyConstant |= constant;
  }
  return true;
}

// Adds the stratum's share into the totals; a term constant within the
// stratum gets nothing.
void addToTotals(std::int32_t p, const Contribution& share, const GatheredStratum& stratum,
                 const double* observedSums, LikelihoodTotalsView& totals) {
  totals.logLikelihood = totals.logLikelihood + share.observedLogWeight;
  totals.logLikelihood = totals.logLikelihood - share.logWeightTotal;
  double* const score = totals.score.data();
  double* const information = totals.information.data();
  const auto packedCount = static_cast<std::size_t>(p) * static_cast<std::size_t>(p + 1) / 2;
  if (!stratum.anyConstant) {
    for (std::int32_t j = 0; j < p; ++j) {
      score[j] = score[j] + observedSums[j];
      score[j] = score[j] - share.scoreShift[j];
    }
    for (std::size_t e = 0; e < packedCount; ++e) {
      information[e] = information[e] + share.covariance[e];
    }
    return;
  }
  const TermFlags& constant = stratum.constant;
  std::int32_t packed = 0;
  for (std::int32_t j = 0; j < p; ++j) {
    if (!constant[j]) {
      score[j] = score[j] + observedSums[j];
      score[j] = score[j] - share.scoreShift[j];
    }
    for (std::int32_t k = 0; k <= j; ++k, ++packed) {
      if (!constant[j] && !constant[k]) {
        information[packed] = information[packed] + share.covariance[packed];
      }
    }
  }
}

// Forms the stratum's share from its visit, visiting it again from its
// heaviest set when needed, and adds the share into the totals.
void addShare(std::span<const double> coefficients, const GatheredStratum& stratum, const SetTotals& sets,
              LikelihoodTotalsView& totals) {
  const auto p = static_cast<std::int32_t>(coefficients.size());
  const std::int32_t n = stratum.n;
  const std::int32_t m = stratum.m;
  const TermFlags& constant = stratum.constant;
  Contribution share;
  const bool finite = formContribution(p, sets, constant, share);
  const double* observedSums = sets.observedSums.data();
  // When the heaviest weight is the whole total, every other set has
  // vanished beside it: the score and information are then the rounding
  // left by B T - A A and s - A / T, exactly 0 in the commonest case, and a
  // fit on separated data would stop as if converged. No set weighs more
  // than the largest weight, nor than the total, so unless the two are
  // equal the heaviest set is not the whole total.
  if (!finite || sets.weightTotal == sets.largestWeight) {
    const HeaviestSet heaviest = heaviestSet(sets);
    // The same exponential as the visit took of the same predictor.
    const double heaviestWeight = heaviest.set < 0 ? 0.0 : std::exp(heaviest.predictor);
    const bool othersVanished = sets.weightTotal == heaviestWeight;
    if ((!finite || othersVanished) && std::isfinite(heaviest.predictor)) {
      // The stratum is visited again from the heaviest set: weights divided
      // by its weight, which changes no ratio of weights, and sums less its
      // sums, which changes no difference from a weighted mean.
      TermVector heaviestSums;
      sumsAfter(p, stratum.x, n, m, heaviest.set, heaviestSums);
      const Origin origin{heaviest.predictor, heaviestSums.data()};
      std::array<double, kMaxSetsPerStratum> predictors;
      SetTotals relative;
      visitFromHeaviest(p, coefficients.data(), stratum.x, n, m, origin, relative, predictors.data());
      formContribution(p, relative, constant, share);
      addToTotals(p, share, stratum, relative.observedSums.data(), totals);
      return;
    }
  }
  addToTotals(p, share, stratum, observedSums, totals);
}

}  // namespace

namespace {

// Visits one checked stratum and adds its share.
void visitAlone(std::span<const double> coefficients, const StratumExtent& stratum, const TermRows& data,
                bool inOrder, LikelihoodTotalsView& totals) {
  const auto p = static_cast<std::int32_t>(coefficients.size());
  GatheredStratum gathered;
  if (!gather(p, stratum, data, inOrder, gathered)) {
    return;
  }
  SetTotals sets;
  std::array<double, kMaxSetsPerStratum> predictors;
  visitFromZero<1>(p, coefficients.data(), {gathered.x}, gathered.n, gathered.m, {&sets}, predictors.data());
  addShare(coefficients, gathered, sets, totals);
}

// Visits kLanes checked strata of one shape side by side and adds their
// shares in their order. The shape has leading and trailing records.
template <std::int32_t kLanes>
void visitTogether(std::span<const double> coefficients, const StratumExtent* strata, const TermRows& data,
                   bool inOrder, LikelihoodTotalsView& totals) {
  const auto p = static_cast<std::int32_t>(coefficients.size());
  std::array<GatheredStratum, kLanes> gathered;
  std::array<SetTotals, kLanes> sets;
  std::array<const double*, kLanes> values;
  std::array<SetTotals*, kLanes> lanes;
  for (std::int32_t l = 0; l < kLanes; ++l) {
    gather(p, strata[l], data, inOrder, gathered[l]);
    values[l] = gathered[l].x;
    lanes[l] = &sets[l];
  }
  std::array<double, kMaxSetsPerStratum * kLanes> predictors;
  visitFromZero<kLanes>(p, coefficients.data(), values, gathered[0].n, gathered[0].m, lanes, predictors.data());
  for (std::int32_t l = 0; l < kLanes; ++l) {
    addShare(coefficients, gathered[l], sets[l], totals);
  }
}

}  // namespace

void ConditionalLikelihood(std::span<const double> coefficients, const StratumExtent& stratum, const TermRows& data,
                           LikelihoodTotalsView totals) {
  const bool inOrder = termsInOrder(static_cast<std::int32_t>(coefficients.size()), data, totals);
  checkExtent(stratum, data);
  visitAlone(coefficients, stratum, data, inOrder, totals);
}

void ConditionalLikelihood(std::span<const double> coefficients, std::span<const StratumExtent> strata,
                           const TermRows& data, LikelihoodTotalsView totals) {
  const auto p = static_cast<std::int32_t>(coefficients.size());
  const bool inOrder = termsInOrder(p, data, totals);
  for (const StratumExtent& stratum : strata) {
    checkExtent(stratum, data);
  }
  const auto sameShape = [&](std::size_t i, std::size_t j) {
    return strata[i].recordCount == strata[j].recordCount && strata[i].leadingCount == strata[j].leadingCount;
  };
  std::size_t i = 0;
  while (i < strata.size()) {
    const StratumExtent& stratum = strata[i];
    const bool visited = stratum.leadingCount > 0 && stratum.leadingCount < stratum.recordCount;
    // Four at a time where one register holds four doubles; four in two
    // registers each run no faster than two at a time.
    if (visited && p <= kMaxPairedWidth && i + 3 < strata.size() && sameShape(i, i + 1) && sameShape(i, i + 2) &&
        sameShape(i, i + 3) && lanes::fourLanesAvailable()) {
      visitTogether<4>(coefficients, &strata[i], data, inOrder, totals);
      i += 4;
    } else if (visited && p <= kMaxPairedWidth && i + 1 < strata.size() && sameShape(i, i + 1)) {
      visitTogether<2>(coefficients, &strata[i], data, inOrder, totals);
      i += 2;
    } else {
      visitAlone(coefficients, stratum, data, inOrder, totals);
      i += 1;
    }
  }
}

void ConditionalLikelihood(std::span<const double> coefficients, const StratumExtent& first,
                           const StratumExtent& second, const TermRows& data, LikelihoodTotalsView totals) {
  const std::array<StratumExtent, 2> strata{first, second};
  ConditionalLikelihood(coefficients, strata, data, totals);
}

void ConditionalLikelihood(std::int32_t termCount, const std::array<double, kMaxTerms>& coefficients,
                           const StratumExtent& stratum, const TermRows& data, LikelihoodTotals& totals) {
  if (termCount < 0 || termCount > kMaxTerms) {
    std::abort();  // the fit validates its input before any stratum is visited
  }
  ConditionalLikelihood(std::span<const double>(coefficients).first(static_cast<std::size_t>(termCount)), stratum, data,
                        totals.view());
}

}  // namespace pellucida
