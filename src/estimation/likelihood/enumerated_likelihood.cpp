#include "estimation/likelihood/enumerated_likelihood.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

#include "estimation/lane_values.h"
#include "estimation/likelihood/combination_generator.h"

namespace pellucida {
namespace {

// Room for the largest model a stratum may be visited for.
constexpr std::int32_t kTermCapacity = kMaxExtendedTerms;
constexpr std::int32_t kPackedCapacity = kTermCapacity * (kTermCapacity + 1) / 2;

using TermVector = std::array<double, kTermCapacity>;
using PackedVector = std::array<double, kPackedCapacity>;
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

// ---------------------------------------------------------------------------
// The visit of every set, in pieces. kLanes strata of one shape may be
// visited together, one to a lane of each value (lane_values.h), each
// lane's operations those of its stratum alone. kWidth > 0 fixes p when the
// program is compiled, so that the sums and totals of the common small
// models stay in registers. No piece changes a value or the order of any
// operation on it.

using lanes::LaneValue;
using lanes::lane;
using lanes::loadLanes;
using lanes::splatLanes;
using lanes::storeLanes;
using shell::kRoom;

// One value per term, kLanes strata to a value.
template <std::int32_t kWidth, std::int32_t kLanes>
using TermLanes = std::array<LaneValue<kLanes>, kRoom<kWidth>>;

// The most exchanges one stratum shape uses.
constexpr std::int32_t kMaxExchanges = kMaxStratumSize * (kMaxStratumSize - 1) + 1;

// What each exchange of records adds to the sums: difference[c * p + j] =
// x[e][j] - x[l][j] for exchange c, which brings record e in and takes
// record l out. An exchange recurs many times in a visit; its difference is
// formed once.
template <std::int32_t kWidth, std::int32_t kLanes>
using ExchangeLanes = std::array<LaneValue<kLanes>, kMaxExchanges * kRoom<kWidth>>;

// The totals of the sets.

// The weighted sums A (one per term) and products B (one per packed entry)
// of the set sums over the sets; once the sets are done, the shifts A / T
// and the covariances (B T - A A) / T^2 in their place.
template <std::int32_t kWidth, std::int32_t kLanes>
using PackedLanes = std::array<LaneValue<kLanes>, kRoom<kWidth> * (kRoom<kWidth> + 1) / 2>;

template <std::int32_t kWidth, std::int32_t kLanes>
[[gnu::always_inline]] inline void clearMoments(std::int32_t p, TermLanes<kWidth, kLanes>& a,
                                                PackedLanes<kWidth, kLanes>& b) {
  const LaneValue<kLanes> zero{};
  for (std::int32_t j = 0; j < p; ++j) {
    a[j] = zero;
  }
  const std::size_t packed = PackedSymmetricMatrix::packedEntries(p);
  for (std::size_t e = 0; e < packed; ++e) {
    b[e] = zero;
  }
}

// One set of weight w and sums `sums`.
template <std::int32_t kWidth, std::int32_t kLanes>
[[gnu::always_inline]] inline void addSet(std::int32_t p, const TermLanes<kWidth, kLanes>& sums,
                                          const LaneValue<kLanes>& w, TermLanes<kWidth, kLanes>& a,
                                          PackedLanes<kWidth, kLanes>& b) {
  std::int32_t packed = 0;
#pragma GCC unroll 8
  for (std::int32_t j = 0; j < p; ++j) {
    const LaneValue<kLanes> sj = sums[j];
    a[j] = a[j] + sj * w;
#pragma GCC unroll 8
    for (std::int32_t k = 0; k <= j; ++k) {
      b[packed] = b[packed] + sj * sums[k] * w;
      ++packed;
    }
  }
}

// Divides the shifts and the covariances out by the weight total, for all
// lanes at once; the squared total is left in `squared`, and in
// `infinities` 0 in each lane whose shifts and covariances are all finite
// (x - x is 0 for every finite x and not a number otherwise).
template <std::int32_t kWidth, std::int32_t kLanes>
[[gnu::always_inline]] inline void divideMoments(std::int32_t p, const LaneValue<kLanes>& total,
                                                 TermLanes<kWidth, kLanes>& a, PackedLanes<kWidth, kLanes>& b,
                                                 LaneValue<kLanes>& squared, LaneValue<kLanes>& infinities) {
  squared = total * total;
  std::int32_t packed = 0;
  for (std::int32_t j = 0; j < p; ++j) {
    for (std::int32_t k = 0; k <= j; ++k, ++packed) {
      b[packed] = (b[packed] * total - a[j] * a[k]) / squared;
    }
  }
  for (std::int32_t j = 0; j < p; ++j) {
    a[j] = a[j] / total;
  }
  infinities = LaneValue<kLanes>{};
  for (std::int32_t j = 0; j < p; ++j) {
    infinities = infinities + (a[j] - a[j]);
  }
  for (std::int32_t e = 0; e < packed; ++e) {
    infinities = infinities + (b[e] - b[e]);
  }
}

// The lanes: the values of kLanes strata go in, one stratum to a lane, and
// each lane's totals come out to its stratum; in between, every operation
// acts on all lanes at once.

// Each stratum's value at one place of its values.
template <std::int32_t kLanes>
[[gnu::always_inline]] inline void gatherLanes(LaneValue<kLanes>& value, const std::array<const double*, kLanes>& x,
                                               std::int32_t index) {
  std::array<double, kLanes> values;
  for (std::int32_t l = 0; l < kLanes; ++l) {
    values[l] = x[l][index];
  }
  loadLanes<kLanes>(value, values.data());
}

template <std::int32_t kWidth, std::int32_t kLanes>
[[gnu::always_inline]] inline void tabulateExchanges(std::int32_t p, const std::array<const double*, kLanes>& x,
                                                     const ExchangeSequence& sequence,
                                                     ExchangeLanes<kWidth, kLanes>& difference) {
  for (std::int32_t c = 0; c < sequence.exchangeCount; ++c) {
    const std::int32_t entering = sequence.exchanges[c].entering * p;
    const std::int32_t leaving = sequence.exchanges[c].leaving * p;
    for (std::int32_t j = 0; j < p; ++j) {
      LaneValue<kLanes> in;
      LaneValue<kLanes> out;
      gatherLanes<kLanes>(in, x, entering + j);
      gatherLanes<kLanes>(out, x, leaving + j);
      difference[c * p + j] = in - out;
    }
  }
}

// The observed set's sums and linear predictor: within each term, its m
// records (the stratum's first) in order.
template <std::int32_t kWidth, std::int32_t kLanes>
[[gnu::always_inline]] inline void sumObservedSet(std::int32_t p, const std::array<const double*, kLanes>& x,
                                                  std::int32_t m, const TermLanes<kWidth, kLanes>& coefficient,
                                                  TermLanes<kWidth, kLanes>& s, LaneValue<kLanes>& eta) {
  const LaneValue<kLanes> zero{};
  eta = zero;
  for (std::int32_t j = 0; j < p; ++j) {
    s[j] = zero;
    for (std::int32_t r = 0; r < m; ++r) {
      LaneValue<kLanes> value;
      gatherLanes<kLanes>(value, x, r * p + j);
      s[j] = s[j] + value;
      eta = eta + value * coefficient[j];
    }
  }
}

// Each lane's observed sums to its stratum.
template <std::int32_t kWidth, std::int32_t kLanes>
[[gnu::always_inline]] inline void storeObservedSums(std::int32_t p, const TermLanes<kWidth, kLanes>& sums,
                                                     const std::array<SetTotals*, kLanes>& sets) {
  for (std::int32_t j = 0; j < p; ++j) {
    for (std::int32_t l = 0; l < kLanes; ++l) {
      sets[l]->observedSums[j] = lane<kLanes>(sums[j], l);
    }
  }
}

// Each lane's totals to its stratum.
template <std::int32_t kWidth, std::int32_t kLanes>
[[gnu::always_inline]] inline void storeTotals(std::int32_t p, const LaneValue<kLanes>& total,
                                               const LaneValue<kLanes>& largestWeight,
                                               const TermLanes<kWidth, kLanes>& a,
                                               const PackedLanes<kWidth, kLanes>& b,
                                               const LaneValue<kLanes>& squared, const LaneValue<kLanes>& infinities,
                                               const double* predictors, std::int32_t setCount,
                                               const std::array<SetTotals*, kLanes>& sets) {
  for (std::int32_t l = 0; l < kLanes; ++l) {
    SetTotals& totals = *sets[l];
    totals.weightTotal = lane<kLanes>(total, l);
    totals.squaredTotal = lane<kLanes>(squared, l);
    totals.largestWeight = lane<kLanes>(largestWeight, l);
    totals.sharesFinite = lane<kLanes>(infinities, l) == 0.0;
    totals.predictors = predictors + l;
    totals.predictorStride = kLanes;
    totals.setCount = setCount;
    for (std::int32_t j = 0; j < p; ++j) {
      totals.scoreShift[j] = lane<kLanes>(a[j], l);
    }
    for (std::size_t e = 0; e < PackedSymmetricMatrix::packedEntries(p); ++e) {
      totals.covariance[e] = lane<kLanes>(b[e], l);
    }
  }
}

// The one-run-ahead pipeline. The sets are taken in runs of kRun: the
// exponentials of a run are taken together, ahead of the loop that adds up
// its sums and totals, so that no call interrupts that loop; and that loop
// meanwhile carries the linear predictor on through the next run, so that
// the predictors' chain of additions overlaps the other work. The
// predictors are left in `predictors`, kLanes to a set, where the run's
// exponentials and the search for the heaviest set find them.
constexpr std::int32_t kRun = 16;

// The predictor of set `known`, the first not yet known, from the one
// before (eta), left in eta and in `predictors`.
template <std::int32_t kWidth, std::int32_t kLanes>
[[gnu::always_inline]] inline void carryPredictor(std::int32_t p, const std::uint8_t* steps,
                                                  const TermLanes<kWidth, kLanes>& coefficient,
                                                  const ExchangeLanes<kWidth, kLanes>& difference,
                                                  LaneValue<kLanes>& eta, std::int32_t& known, double* predictors) {
  const LaneValue<kLanes>* d = difference.data() + steps[known - 1] * p;
#pragma GCC unroll 8
  for (std::int32_t j = 0; j < p; ++j) {
    eta = eta + coefficient[j] * d[j];
  }
  storeLanes<kLanes>(predictors + known * kLanes, eta);
  ++known;
}

// The weights of the sets begin..end - 1 from their predictors, kLanes to
// a set: exp(eta), or exp(eta - the origin's predictor) from the heaviest
// set.
template <bool kRelative, std::int32_t kLanes>
[[gnu::always_inline]] inline void takeWeights(const double* predictors, std::int32_t begin, std::int32_t end,
                                               const Origin& origin, double* weights) {
  for (std::int32_t i = begin; i < end; ++i) {
    const double* predictor = predictors + i * kLanes;
    double* w = weights + (i - begin) * kLanes;
#pragma GCC unroll 4
    for (std::int32_t l = 0; l < kLanes; ++l) {
      w[l] = kRelative ? std::exp(predictor[l] - origin.predictor) : std::exp(predictor[l]);
    }
  }
}

// The heaviest-set fallback's part in the visit: measured from the origin
// (when kRelative), the sums the totals take are the set's own less the
// origin's, so that the heaviest set adds exactly nothing to them.

// The present set's sums s less the origin's, when kRelative.
template <std::int32_t kWidth, bool kRelative, std::int32_t kLanes>
[[gnu::always_inline]] inline void measure(std::int32_t p, const Origin& origin, const TermLanes<kWidth, kLanes>& s,
                                           TermLanes<kWidth, kLanes>& fromOrigin) {
  if constexpr (kRelative) {
    for (std::int32_t j = 0; j < p; ++j) {
      fromOrigin[j] = s[j] - origin.sums[j];
    }
  }
}

// The sums the totals take: the set's own, or those from the origin.
template <std::int32_t kWidth, bool kRelative, std::int32_t kLanes>
[[gnu::always_inline]] inline const TermLanes<kWidth, kLanes>& measured(const TermLanes<kWidth, kLanes>& s,
                                                                        const TermLanes<kWidth, kLanes>& fromOrigin) {
  if constexpr (kRelative) {
    return fromOrigin;
  } else {
    return s;
  }
}

// The visit's own steps.

// The logarithm of the observed set's weight, the first of the weights:
// the total's first addition was 0 + that weight. Relative to the heaviest
// set that weight may underflow, although its logarithm is an ordinary
// number.
template <bool kRelative, std::int32_t kLanes>
[[gnu::always_inline]] inline void takeObservedLogWeight(const double* predictors, const double* weights,
                                                         const Origin& origin,
                                                         const std::array<SetTotals*, kLanes>& sets) {
  for (std::int32_t l = 0; l < kLanes; ++l) {
    sets[l]->observedLogWeight = kRelative ? predictors[l] - origin.predictor : std::log(0.0 + weights[l]);
  }
}

// Set i of the present run, of weight weights[i % kRun] and sums s (or
// fromOrigin), into the weight total, the largest weight and the moments.
template <std::int32_t kWidth, bool kRelative, std::int32_t kLanes>
[[gnu::always_inline]] inline void visitSet(std::int32_t p, std::int32_t i, const double* weights,
                                            const TermLanes<kWidth, kLanes>& s,
                                            const TermLanes<kWidth, kLanes>& fromOrigin, LaneValue<kLanes>& total,
                                            LaneValue<kLanes>& largestWeight, TermLanes<kWidth, kLanes>& a,
                                            PackedLanes<kWidth, kLanes>& b) {
  LaneValue<kLanes> w;
  loadLanes<kLanes>(w, weights + (i % kRun) * kLanes);
  total = total + w;
  largestWeight = largestWeight < w ? w : largestWeight;
  addSet<kWidth, kLanes>(p, measured<kWidth, kRelative, kLanes>(s, fromOrigin), w, a, b);
}

// From set i to the next: the sums s gain what the exchange of step i adds.
template <std::int32_t kWidth, bool kRelative, std::int32_t kLanes>
[[gnu::always_inline]] inline void takeStep(std::int32_t p, const std::uint8_t* steps, std::int32_t i,
                                            const ExchangeLanes<kWidth, kLanes>& difference, const Origin& origin,
                                            TermLanes<kWidth, kLanes>& s, TermLanes<kWidth, kLanes>& fromOrigin) {
  const LaneValue<kLanes>* d = difference.data() + steps[i] * p;
#pragma GCC unroll 8
  for (std::int32_t j = 0; j < p; ++j) {
    s[j] = s[j] + d[j];
  }
  measure<kWidth, kRelative, kLanes>(p, origin, s, fromOrigin);
}

// Visits every set in the generator's order, from the observed set on, each
// set's sums those of the set before plus what its exchange adds. The
// linear predictors and the sums are formed by the same operations
// whatever the origin; the predictors are left in `predictors`, kLanes to
// a set, for the search of the heaviest set.
template <std::int32_t kWidth, bool kRelative, std::int32_t kLanes>
[[gnu::always_inline]] inline void visitSets(std::int32_t runtimeWidth, const double* beta,
                                             const std::array<const double*, kLanes>& x, std::int32_t n, std::int32_t m,
                                             const Origin& origin, const std::array<SetTotals*, kLanes>& sets,
                                             double* predictors) {
  static_assert(!kRelative || kLanes == 1, "a stratum is visited from its heaviest set alone");
  using Value = LaneValue<kLanes>;
  const std::int32_t p = kWidth > 0 ? kWidth : runtimeWidth;
  const ExchangeSequence sequence = exchangeSequence(n, m);
  const std::uint8_t* const steps = sequence.steps;
  const std::int32_t setCount = sequence.count + 1;

  TermLanes<kWidth, kLanes> coefficient;
  for (std::int32_t j = 0; j < p; ++j) {
    splatLanes<kLanes>(coefficient[j], beta[j]);
  }
  ExchangeLanes<kWidth, kLanes> difference;
  tabulateExchanges<kWidth, kLanes>(p, x, sequence, difference);
  TermLanes<kWidth, kLanes> s;
  Value eta;
  sumObservedSet<kWidth, kLanes>(p, x, m, coefficient, s, eta);
  storeLanes<kLanes>(predictors, eta);
  // The pipeline starts a run ahead.
  std::int32_t known = 1;  // sets whose linear predictor is in `predictors`
  while (known < setCount && known < kRun) {
    carryPredictor<kWidth, kLanes>(p, steps, coefficient, difference, eta, known, predictors);
  }

  TermLanes<kWidth, kLanes> a;
  PackedLanes<kWidth, kLanes> b;
  TermLanes<kWidth, kLanes> fromOrigin;
  clearMoments<kWidth, kLanes>(p, a, b);
  std::array<double, kRun * kLanes> weights;  // of the present run, kLanes to a set
  Value total{};
  Value largestWeight{};
  measure<kWidth, kRelative, kLanes>(p, origin, s, fromOrigin);
  storeObservedSums<kWidth, kLanes>(p, measured<kWidth, kRelative, kLanes>(s, fromOrigin), sets);
  for (std::int32_t begin = 0; begin < setCount; begin += kRun) {
    const std::int32_t end = std::min(begin + kRun, setCount);
    takeWeights<kRelative, kLanes>(predictors, begin, end, origin, weights.data());
    if (begin == 0) {
      takeObservedLogWeight<kRelative, kLanes>(predictors, weights.data(), origin, sets);
    }
    const std::int32_t carried = begin + std::min(end - begin, setCount - known);
    std::int32_t i = begin;
    for (; i < carried; ++i) {
      visitSet<kWidth, kRelative, kLanes>(p, i, weights.data(), s, fromOrigin, total, largestWeight, a, b);
      carryPredictor<kWidth, kLanes>(p, steps, coefficient, difference, eta, known, predictors);
      takeStep<kWidth, kRelative, kLanes>(p, steps, i, difference, origin, s, fromOrigin);
    }
    for (; i < end; ++i) {
      visitSet<kWidth, kRelative, kLanes>(p, i, weights.data(), s, fromOrigin, total, largestWeight, a, b);
      takeStep<kWidth, kRelative, kLanes>(p, steps, i, difference, origin, s, fromOrigin);
    }
  }
  Value squared;
  Value infinities;
  divideMoments<kWidth, kLanes>(p, total, a, b, squared, infinities);
  storeTotals<kWidth, kLanes>(p, total, largestWeight, a, b, squared, infinities, predictors, setCount, sets);
}

// ---------------------------------------------------------------------------
// A stratum's share from its visit.

// A stratum's values, x[r * p + j] for term j of record r, and the terms
// that do not vary within it. Rows that hold the terms in order are used
// where they are; others are gathered into `copy`, and so are the values of
// a stratum measured from its first record (below).
struct GatheredStratum {
  std::int32_t n = 0;
  std::int32_t m = 0;
  const double* x = nullptr;
  shell::ConstantTerms constant;
  StratumValues copy;
};

// The stratum's values less its first record's, in `copy`. A term whose
// first value is not finite stays as it is.
void measureFromFirstRecord(std::int32_t p, std::int32_t n, GatheredStratum& gathered) {
  if (gathered.x != gathered.copy.data()) {
    std::copy_n(gathered.x, static_cast<std::size_t>(n) * static_cast<std::size_t>(p), gathered.copy.begin());
    gathered.x = gathered.copy.data();
  }
  for (std::int32_t j = 0; j < p; ++j) {
    const double origin = gathered.copy[j];
    if (std::isfinite(origin)) {
      for (std::int32_t r = 0; r < n; ++r) {
        gathered.copy[r * p + j] = gathered.copy[r * p + j] - origin;
      }
    }
  }
}

// A term with one value throughout a stratum adds nothing to the spread of
// its set sums, but its coefficient times its m values moves every linear
// predictor alike, and the weights' rounding follows: beyond 2^20, where
// that costs more than 2^-33 of a weight, the stratum's values are measured
// from its first record, which takes the term out of the predictors.
constexpr double kLargestCommonPredictor = 0x1.0p20;

// Whether a term of one value throughout the stratum (in `constant`) moves
// the linear predictors further than kLargestCommonPredictor.
bool movesPredictorsTooFar(std::int32_t p, const double* beta, const double* x, std::int32_t m, std::uint64_t constant) {
  for (std::int32_t j = 0; j < p && (constant >> j) != 0; ++j) {
    if (((constant >> j) & 1U) != 0 && std::isfinite(x[j]) && std::abs(beta[j] * x[j]) * m > kLargestCommonPredictor) {
      return true;
    }
  }
  return false;
}

// Gathers the stratum's values (see GatheredStratum) and finds the terms
// that keep one value throughout it, unless the fit keeps its findings
// (kExamined: `findings` holds what examineStratum found, or nothing yet,
// when it is examined now and its findings kept for the fit's later
// visits). The values are measured from the first record where the fit
// found a term far from zero, or where a term of one value moves the
// linear predictors too far.
template <bool kExamined>
void gather(std::int32_t p, const double* beta, const StratumExtent& stratum, std::uint64_t& findings,
            const StrataData& data, bool inOrder, GatheredStratum& gathered) {
  const std::int32_t n = stratum.recordCount;
  gathered.n = n;
  gathered.m = stratum.leadingCount;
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
  std::uint64_t constant = 0;
  if constexpr (kExamined) {
    if (!examined(findings)) {
      findings = examineStratum(p, data, inOrder, stratum);
    }
    constant = constantTermsOf(findings);
  } else {
    for (std::int32_t j = 0; j < p; ++j) {
      bool same = true;
      for (std::int32_t r = 1; r < n; ++r) {
        same &= x[r * p + j] == x[j];
      }
      constant |= static_cast<std::uint64_t>(same) << j;
    }
  }
  gathered.constant.mask = constant;
  if ((kExamined && farFromZero(findings)) || (constant != 0 && movesPredictorsTooFar(p, beta, x, gathered.m, constant))) {
    measureFromFirstRecord(p, n, gathered);
  }
}

// The stratum's share as a visit leaves it, for the shell to add: the
// score gets the observed sums and then loses the shift A / T, as the
// documented computation adds them.
struct Contribution {
  double logObserved = 0.0;
  double logTotal = 0.0;
  const double* observedSums = nullptr;
  const double* scoreShift = nullptr;
  const double* covariances = nullptr;

  double observedLogWeight() const { return logObserved; }
  double logWeightTotal() const { return logTotal; }
  double score(double u, std::int32_t j) const {
    u = u + observedSums[j];
    return u - scoreShift[j];
  }
  double covariance(std::size_t e) const { return covariances[e]; }
};

// Forms the stratum's share; false when some part of it is not an ordinary
// finite number (an overflowed or vanished weight total, or an observed set
// whose weight underflowed), so that it must not be added in.
bool formContribution(std::int32_t p, const SetTotals& sets, const shell::ConstantTerms& constant,
                      Contribution& share) {
  const double tt = sets.squaredTotal;
  share.logObserved = sets.observedLogWeight;
  share.logTotal = std::log(sets.weightTotal);
  share.observedSums = sets.observedSums.data();
  share.scoreShift = sets.scoreShift.data();
  share.covariances = sets.covariance.data();
  bool finite =
      std::isfinite(share.logObserved) && std::isfinite(share.logTotal) && std::isfinite(tt) && tt >= DBL_MIN;
  if (!finite || sets.sharesFinite) {
    return finite;
  }
  // Not a number or infinite counts only for terms that vary.
  std::int32_t packed = 0;
  for (std::int32_t j = 0; j < p; ++j) {
    finite = finite && (constant.term(j) || std::isfinite(share.scoreShift[j]));
    for (std::int32_t k = 0; k <= j; ++k, ++packed) {
      finite = finite && (constant.term(j) || constant.term(k) || std::isfinite(share.covariances[packed]));
    }
  }
  return finite;
}

// ---------------------------------------------------------------------------
// The heaviest-set fallback: when the visit from zero leaves a share that
// is not finite, or one set's weight is the whole total, the stratum is
// visited again from its heaviest set.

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

// The fallback's visit, relative to the heaviest set.
[[gnu::noinline]] void visitFromHeaviest(std::int32_t p, const double* beta, const double* x, std::int32_t n,
                                         std::int32_t m, const Origin& heaviest, SetTotals& sets, double* predictors) {
  visitSets<0, true, 1>(p, beta, {x}, n, m, heaviest, {&sets}, predictors);
}

// Adds the stratum's share from a second visit, from its heaviest set:
// weights divided by that set's weight, which changes no ratio of weights,
// and sums less its sums, which changes no difference from a weighted mean.
void addFromHeaviestSet(std::span<const double> coefficients, const GatheredStratum& stratum,
                        const HeaviestSet& heaviest, const LikelihoodTotalsView& totals) {
  const auto p = static_cast<std::int32_t>(coefficients.size());
  TermVector heaviestSums;
  sumsAfter(p, stratum.x, stratum.n, stratum.m, heaviest.set, heaviestSums);
  const Origin origin{heaviest.predictor, heaviestSums.data()};
  std::array<double, kMaxSetsPerStratum> predictors;
  SetTotals relative;
  visitFromHeaviest(p, coefficients.data(), stratum.x, stratum.n, stratum.m, origin, relative, predictors.data());
  Contribution share;
  formContribution(p, relative, stratum.constant, share);
  shell::addShare(p, share, stratum.constant, totals);
}

// Adds the stratum's share from its visit from zero, unless it must come
// from the heaviest set: when the share is not finite, or when the heaviest
// set's weight is the whole total. Every other set has then vanished beside
// it: the score and information would be the rounding left by B T - A A and
// s - A / T, exactly 0 in the commonest case, and a fit on separated data
// would stop as if converged. No set weighs more than the largest weight,
// nor than the total, so unless the two are equal the heaviest set is not
// the whole total, and it is looked for only when they are.
void addVisitedShare(std::span<const double> coefficients, const GatheredStratum& stratum, const SetTotals& sets,
                     const LikelihoodTotalsView& totals) {
  const auto p = static_cast<std::int32_t>(coefficients.size());
  Contribution share;
  const bool finite = formContribution(p, sets, stratum.constant, share);
  if (!finite || sets.weightTotal == sets.largestWeight) {
    const HeaviestSet heaviest = heaviestSet(sets);
    // The same exponential as the visit took of the same predictor.
    const double heaviestWeight = heaviest.set < 0 ? 0.0 : std::exp(heaviest.predictor);
    const bool othersVanished = sets.weightTotal == heaviestWeight;
    if ((!finite || othersVanished) && std::isfinite(heaviest.predictor)) {
      addFromHeaviestSet(coefficients, stratum, heaviest, totals);
      return;
    }
  }
  shell::addShare(p, share, stratum.constant, totals);
}

// ---------------------------------------------------------------------------
// The shell's inner step: strata gathered, visited from zero in the code of
// the model's width, and their shares formed and added.

// The documented computation for a model of kWidth terms (any, when 0;
// larger models are visited one stratum at a time).
template <std::int32_t kWidth, std::int32_t kLanes>
struct VisitFromZero {
  [[gnu::always_inline]] static void run(std::int32_t p, const double* beta,
                                         const std::array<const double*, kLanes>& x, std::int32_t n, std::int32_t m,
                                         const std::array<SetTotals*, kLanes>& sets, double* predictors) {
    if constexpr (kWidth == 0 && kLanes > 1) {
      std::abort();
    } else {
      visitSets<kWidth, false, kLanes>(p, beta, x, n, m, Origin{}, sets, predictors);
    }
  }
};

// Visits kLanes checked strata of one shape side by side (one alone when
// kLanes is 1) and adds their shares in their order. The shape has leading
// and trailing records.
template <std::int32_t kLanes, bool kExamined>
void visitStrata(std::span<const double> coefficients, const StratumExtent* strata, std::uint64_t* findings,
                 const StrataData& data, bool inOrder, const LikelihoodTotalsView& totals) {
  const auto p = static_cast<std::int32_t>(coefficients.size());
  std::array<GatheredStratum, kLanes> gathered;
  std::array<SetTotals, kLanes> sets;
  std::array<const double*, kLanes> values;
  std::array<SetTotals*, kLanes> lanes;
  for (std::int32_t l = 0; l < kLanes; ++l) {
    std::uint64_t unexamined = 0;
    gather<kExamined>(p, coefficients.data(), strata[l], kExamined ? findings[l] : unexamined, data, inOrder,
                      gathered[l]);
    values[l] = gathered[l].x;
    lanes[l] = &sets[l];
  }
  std::array<double, kMaxSetsPerStratum * kLanes> predictors;
  shell::runAtWidth<VisitFromZero, kLanes>(p, p, coefficients.data(), std::cref(values), strata[0].recordCount,
                                           strata[0].leadingCount, std::cref(lanes), predictors.data());
  for (std::int32_t l = 0; l < kLanes; ++l) {
    addVisitedShare(coefficients, gathered[l], sets[l], totals);
  }
}

}  // namespace

void ConditionalLikelihood(std::span<const double> coefficients, std::span<const StratumExtent> strata,
                           const StrataData& data, LikelihoodTotalsView totals, std::span<std::uint64_t> findings) {
  const auto p = static_cast<std::int32_t>(coefficients.size());
  const bool inOrder = shell::checkModel(p, data, totals);
  if (findings.empty()) {
    shell::checkStrata(strata, data, kMaxStratumSize);
    shell::takeRunsOfOneShape(strata, p >= 1 && p <= shell::kMostCompiledWidth, [&](auto lanes, const StratumExtent* first) {
      visitStrata<decltype(lanes)::value, false>(coefficients, first, nullptr, data, inOrder, totals);
    });
    return;
  }
  if (findings.size() != strata.size()) {
    std::abort();
  }
  shell::takeRunsOfOneShape(strata, p >= 1 && p <= shell::kMostCompiledWidth, [&](auto lanes, const StratumExtent* first) {
    visitStrata<decltype(lanes)::value, true>(coefficients, first, findings.data() + (first - strata.data()), data,
                                              inOrder, totals);
  });
}


namespace {

// The sets of one stratum in the generator's order, each set's sums and
// linear predictor those of the set before plus what its exchange adds,
// the values measured from the first record: visit(i, sums, predictor).
template <typename Visit>
void walkSets(std::int32_t p, const double* beta, const double* x, std::int32_t n, std::int32_t m, Visit&& visit) {
  std::array<double, kTermCapacity> s{};
  double eta = 0.0;
  for (std::int32_t j = 0; j < p; ++j) {
    for (std::int32_t r = 0; r < m; ++r) {
      s[j] = s[j] + x[r * p + j];
    }
    eta = eta + beta[j] * s[j];
  }
  const ExchangeSequence sequence = exchangeSequence(n, m);
  for (std::int32_t i = 0;; ++i) {
    visit(i, s.data(), eta);
    if (i == sequence.count) break;
    const RecordExchange& exchange = sequence.exchanges[sequence.steps[i]];
    eta = 0.0;
    for (std::int32_t j = 0; j < p; ++j) {
      s[j] = s[j] + (x[exchange.entering * p + j] - x[exchange.leaving * p + j]);
      eta = eta + beta[j] * s[j];
    }
  }
}

// One stratum's third central moments, added into `moments`.
void addThirdMoments(std::int32_t p, const double* beta, const StratumExtent& stratum, const StrataData& data,
                     double* moments) {
  const std::int32_t n = stratum.recordCount;
  const std::int32_t m = stratum.leadingCount;
  StratumValues x;
  const double* const rows = data.rows.data() + static_cast<std::size_t>(stratum.first) * data.rowWidth;
  for (std::int32_t j = 0; j < p; ++j) {
    const double* column = rows + (data.termOrder[static_cast<std::size_t>(j)] - 1);
    for (std::int32_t r = 0; r < n; ++r) {
      x[r * p + j] = column[static_cast<std::size_t>(r) * data.rowWidth] - column[0];
    }
  }
  double heaviest = -std::numeric_limits<double>::infinity();
  walkSets(p, beta, x.data(), n, m, [&](std::int32_t, const double*, double eta) {
    heaviest = eta > heaviest ? eta : heaviest;
  });
  std::array<double, kMaxSetsPerStratum> weights;
  std::array<double, kTermCapacity> mean{};
  double total = 0.0;
  walkSets(p, beta, x.data(), n, m, [&](std::int32_t i, const double* s, double eta) {
    const double w = std::exp(eta - heaviest);
    weights[i] = w;
    total = total + w;
    for (std::int32_t j = 0; j < p; ++j) {
      mean[j] = mean[j] + w * s[j];
    }
  });
  for (std::int32_t j = 0; j < p; ++j) {
    mean[j] = mean[j] / total;
  }
  walkSets(p, beta, x.data(), n, m, [&](std::int32_t i, const double* s, double) {
    const double w = weights[i] / total;
    std::array<double, kTermCapacity> d;
    for (std::int32_t j = 0; j < p; ++j) {
      d[j] = s[j] - mean[j];
    }
    std::size_t packed = 0;
    for (std::int32_t j = 0; j < p; ++j) {
      const double wj = w * d[j];
      for (std::int32_t k = 0; k <= j; ++k) {
        const double wjk = wj * d[k];
        for (std::int32_t l = 0; l <= k; ++l, ++packed) {
          moments[packed] = moments[packed] + wjk * d[l];
        }
      }
    }
  });
}

}  // namespace

void ConditionalThirdMoments(std::span<const double> coefficients, std::span<const StratumExtent> strata,
                             const StrataData& data, std::span<double> moments) {
  const auto p = static_cast<std::int32_t>(coefficients.size());
  if (moments.size() < thirdMomentEntries(p)) {
    std::abort();
  }
  shell::checkStrata(strata, data, kMaxStratumSize);
  for (const StratumExtent& stratum : strata) {
    if (stratum.leadingCount > 0 && stratum.leadingCount < stratum.recordCount) {
      addThirdMoments(p, coefficients.data(), stratum, data, moments.data());
    }
  }
}

}  // namespace pellucida
