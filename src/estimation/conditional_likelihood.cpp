#include "estimation/conditional_likelihood.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "estimation/combination_generator.h"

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
  TermVector weightedSums;         // A
  PackedVector weightedProducts;   // B
  // The heaviest set: its linear predictor, place in the visit and weight.
  double largestPredictor = -std::numeric_limits<double>::infinity();
  std::int32_t heaviestSet = -1;
  double heaviestWeight = 0.0;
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

// The stratum's share of the totals, before it is added in.
struct Contribution {
  double observedLogWeight = 0.0;
  double logWeightTotal = 0.0;
  TermVector scoreShift;   // A_j / T
  PackedVector covariance;  // (B T - A_j A_k) / T^2
};

// Two strata of the same shape are visited side by side, one in each lane
// of these values: every operation acts on each lane alone, exactly as on
// a single value, so that each stratum's numbers are those of its own
// visit, while the two chains of additions run side by side.
template <std::int32_t kLanes>
struct Lanes {
  std::array<double, kLanes> v;
};

template <std::int32_t kLanes>
Lanes<kLanes> operator+(Lanes<kLanes> a, const Lanes<kLanes>& b) {
  for (std::int32_t l = 0; l < kLanes; ++l) {
    a.v[l] = a.v[l] + b.v[l];
  }
  return a;
}

template <std::int32_t kLanes>
Lanes<kLanes> operator*(Lanes<kLanes> a, const Lanes<kLanes>& b) {
  for (std::int32_t l = 0; l < kLanes; ++l) {
    a.v[l] = a.v[l] * b.v[l];
  }
  return a;
}

template <std::int32_t kLanes>
Lanes<kLanes> operator*(double a, Lanes<kLanes> b) {
  for (std::int32_t l = 0; l < kLanes; ++l) {
    b.v[l] = a * b.v[l];
  }
  return b;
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
// the predictors' chain of additions overlaps the other work; and kLanes
// strata of one shape may be visited together.
template <std::int32_t kWidth, bool kRelative, std::int32_t kLanes>
void visitSets(std::int32_t runtimeWidth, const double* beta, const std::array<const double*, kLanes>& x,
               std::int32_t n, std::int32_t m, const Origin& origin, const std::array<SetTotals*, kLanes>& sets) {
  static_assert(!kRelative || kLanes == 1, "a stratum is visited from its heaviest set alone");
  using Value = Lanes<kLanes>;
  constexpr std::size_t kRoom = kWidth > 0 ? static_cast<std::size_t>(kWidth) : kTermCapacity;
  constexpr std::int32_t kRun = 16;
  const std::int32_t p = kWidth > 0 ? kWidth : runtimeWidth;
  const ExchangeSequence sequence = exchangeSequence(n, m);
  const std::uint8_t* const steps = sequence.steps;
  const std::int32_t setCount = sequence.count + 1;
  const Value zero{};

  // difference[c * p + j] = x[e][j] - x[l][j] for exchange c, which brings
  // record e in and takes record l out: what it adds to the sums.
  std::array<Value, kMaxExchanges * kRoom> difference;
  for (std::int32_t c = 0; c < sequence.exchangeCount; ++c) {
    const std::int32_t entering = sequence.exchanges[c].entering * p;
    const std::int32_t leaving = sequence.exchanges[c].leaving * p;
    for (std::int32_t j = 0; j < p; ++j) {
      for (std::int32_t l = 0; l < kLanes; ++l) {
        difference[c * p + j].v[l] = x[l][entering + j] - x[l][leaving + j];
      }
    }
  }

  // The observed set's sums and linear predictor.
  std::array<Value, kRoom> s;
  Value eta = zero;
  for (std::int32_t j = 0; j < p; ++j) {
    s[j] = zero;
    for (std::int32_t r = 0; r < m; ++r) {
      for (std::int32_t l = 0; l < kLanes; ++l) {
        const double value = x[l][r * p + j];
        s[j].v[l] = s[j].v[l] + value;
        eta.v[l] = eta.v[l] + value * beta[j];
      }
    }
  }
  std::array<Value, kMaxSetsPerStratum> predictors;
  std::array<Value, kMaxSetsPerStratum> weights;
  // The heaviest set is the first whose linear predictor exceeds all
  // before it; its weight and sums are looked up once they are needed.
  std::array<double, kLanes> largest;
  std::array<std::int32_t, kLanes> heaviest;
  const auto compare = [&](std::int32_t i) {
    for (std::int32_t l = 0; l < kLanes; ++l) {
      if (eta.v[l] > largest[l]) {
        largest[l] = eta.v[l];
        heaviest[l] = i;
      }
    }
  };
  for (std::int32_t l = 0; l < kLanes; ++l) {
    largest[l] = sets[l]->largestPredictor;
    heaviest[l] = -1;
  }
  predictors[0] = eta;
  compare(0);
  std::int32_t known = 1;  // sets whose linear predictor is in `predictors`
  const auto carryPredictor = [&] {
    const Value* d = difference.data() + steps[known - 1] * p;
    for (std::int32_t j = 0; j < p; ++j) {
      eta = eta + beta[j] * d[j];
    }
    predictors[known] = eta;
    compare(known);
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
        fromOrigin[j].v[0] = s[j].v[0] - origin.sums[j];
      }
    }
  };
  const auto addSet = [&](const std::array<Value, kRoom>& sums, const Value& w) {
    std::int32_t packed = 0;
    for (std::int32_t j = 0; j < p; ++j) {
      const Value sj = sums[j];
      a[j] = a[j] + sj * w;
      for (std::int32_t k = 0; k <= j; ++k) {
        b[packed] = b[packed] + sj * sums[k] * w;
        ++packed;
      }
    }
  };
  Value total = zero;
  const auto visit = [&](std::int32_t i) {
    total = total + weights[i];
    if constexpr (kRelative) {
      addSet(fromOrigin, weights[i]);
    } else {
      addSet(s, weights[i]);
    }
  };
  const auto takeStep = [&](std::int32_t i) {
    const Value* d = difference.data() + steps[i] * p;
    for (std::int32_t j = 0; j < p; ++j) {
      s[j] = s[j] + d[j];
    }
    measure();
  };

  measure();
  for (std::int32_t j = 0; j < p; ++j) {
    for (std::int32_t l = 0; l < kLanes; ++l) {
      sets[l]->observedSums[j] = kRelative ? fromOrigin[j].v[l] : s[j].v[l];
    }
  }
  for (std::int32_t begin = 0; begin < setCount; begin += kRun) {
    const std::int32_t end = std::min(begin + kRun, setCount);
    for (std::int32_t i = begin; i < end; ++i) {
      for (std::int32_t l = 0; l < kLanes; ++l) {
        const double predictor = predictors[i].v[l];
        weights[i].v[l] = kRelative ? std::exp(predictor - origin.predictor) : std::exp(predictor);
      }
    }
    if (begin == 0) {
      for (std::int32_t l = 0; l < kLanes; ++l) {
        // The total's first addition was 0 + the observed set's weight.
        // Relative to the heaviest set that weight may underflow, although
        // its logarithm is an ordinary number.
        sets[l]->observedLogWeight =
            kRelative ? predictors[0].v[l] - origin.predictor : std::log(0.0 + weights[0].v[l]);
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
  for (std::int32_t l = 0; l < kLanes; ++l) {
    SetTotals& lane = *sets[l];
    lane.weightTotal = total.v[l];
    lane.largestPredictor = largest[l];
    lane.heaviestSet = heaviest[l];
    lane.heaviestWeight = heaviest[l] < 0 ? 0.0 : weights[static_cast<std::size_t>(heaviest[l])].v[l];
    for (std::int32_t j = 0; j < p; ++j) {
      lane.weightedSums[j] = a[j].v[l];
    }
    for (std::int32_t e = 0; e < packedCount; ++e) {
      lane.weightedProducts[e] = b[e].v[l];
    }
  }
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

// The documented computation, by the number of terms, for one stratum or
// for two of the same shape.
template <std::int32_t kLanes>
void visitFromZero(std::int32_t p, const double* beta, const std::array<const double*, kLanes>& x, std::int32_t n,
                   std::int32_t m, const std::array<SetTotals*, kLanes>& sets) {
  const Origin zero;
  switch (p) {
    case 1: return visitSets<1, false, kLanes>(p, beta, x, n, m, zero, sets);
    case 2: return visitSets<2, false, kLanes>(p, beta, x, n, m, zero, sets);
    case 3: return visitSets<3, false, kLanes>(p, beta, x, n, m, zero, sets);
    case 4: return visitSets<4, false, kLanes>(p, beta, x, n, m, zero, sets);
    case 5: return visitSets<5, false, kLanes>(p, beta, x, n, m, zero, sets);
    case 6: return visitSets<6, false, kLanes>(p, beta, x, n, m, zero, sets);
    default:
      if constexpr (kLanes == 1) {
        return visitSets<0, false, 1>(p, beta, x, n, m, zero, sets);
      } else {
        std::abort();  // larger models are visited one stratum at a time
      }
  }
}

// The largest model whose strata are visited two at a time.
constexpr std::int32_t kMaxPairedWidth = 6;

// Forms the stratum's share; false when some part of it is not an ordinary
// finite number (an overflowed or vanished weight total, or an observed set
// whose weight underflowed), so that it must not be added in.
bool formContribution(std::int32_t p, const SetTotals& sets, const TermFlags& constant, Contribution& share) {
  const double t = sets.weightTotal;
  const double tt = t * t;
  share.observedLogWeight = sets.observedLogWeight;
  share.logWeightTotal = std::log(t);
  bool finite = std::isfinite(share.observedLogWeight) && std::isfinite(share.logWeightTotal) &&
                std::isfinite(tt) && tt >= DBL_MIN;
  std::int32_t packed = 0;
  for (std::int32_t j = 0; j < p; ++j) {
    const double aj = sets.weightedSums[j];
    share.scoreShift[j] = aj / t;
    finite = finite && (constant[j] || std::isfinite(share.scoreShift[j]));
    for (std::int32_t k = 0; k <= j; ++k, ++packed) {
      const double value = (sets.weightedProducts[packed] * t - aj * sets.weightedSums[k]) / tt;
      share.covariance[packed] = value;
      finite = finite && (constant[j] || constant[k] || std::isfinite(value));
    }
  }
  return finite;
}

// A stratum's values, gathered once, and the terms that do not vary within
// it: a matching variable must add exactly nothing to its score and to its
// row and column of the information, or the rounding noise left in their
// place becomes its own pivot and sends the fit astray.
struct GatheredStratum {
  std::int32_t n = 0;
  std::int32_t m = 0;
  StratumValues x;
  TermFlags constant;
};

// Checks the stratum against the data and the totals (a violation aborts)
// and gathers it; false when it has no leading or no trailing record.
bool gather(std::int32_t p, const StratumExtent& stratum, const TermRows& data, const LikelihoodTotalsView& totals,
            GatheredStratum& gathered) {
  const std::int32_t n = stratum.recordCount;
  const std::int32_t m = stratum.leadingCount;
  const auto packedEntries = static_cast<std::size_t>(p) * static_cast<std::size_t>(p + 1) / 2;
  if (p > kTermCapacity || m < 0 || n < m || n > kMaxStratumSize || stratum.first < 0 || data.rowWidth < 0 ||
      data.termOrder.size() < static_cast<std::size_t>(p) || totals.score.size() < static_cast<std::size_t>(p) ||
      totals.information.size() < packedEntries ||
      static_cast<std::size_t>(stratum.first + n) * static_cast<std::size_t>(data.rowWidth) > data.rows.size()) {
    std::abort();  // the fit validates its input before any stratum is visited
  }
  if (m * (n - m) == 0) {
    return false;
  }
  gathered.n = n;
  gathered.m = m;
  for (std::int32_t j = 0; j < p; ++j) {
    const std::int32_t position = data.termOrder[static_cast<std::size_t>(j)];
    if (position < 1 || position > data.rowWidth) {
      std::abort();
    }
    const double* column = data.rows.data() + static_cast<std::size_t>(stratum.first) * data.rowWidth + (position - 1);
    gathered.constant[j] = true;
    for (std::int32_t r = 0; r < n; ++r) {
      const double value = column[static_cast<std::size_t>(r) * data.rowWidth];
      gathered.x[r * p + j] = value;
      gathered.constant[j] = gathered.constant[j] && value == gathered.x[j];
    }
  }
  return true;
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
  // When the heaviest weight is the whole total, every other set has
  // vanished beside it: the score and information are then the rounding
  // left by B T - A A and s - A / T, exactly 0 in the commonest case, and a
  // fit on separated data would stop as if converged.
  const bool othersVanished = sets.weightTotal == sets.heaviestWeight;
  const double* observedSums = sets.observedSums.data();
  SetTotals relative;
  if ((!finite || othersVanished) && std::isfinite(sets.largestPredictor)) {
    // The stratum is visited again from the heaviest set: weights divided
    // by its weight, which changes no ratio of weights, and sums less its
    // sums, which changes no difference from a weighted mean.
    TermVector heaviestSums;
    sumsAfter(p, stratum.x.data(), n, m, sets.heaviestSet, heaviestSums);
    const Origin heaviest{sets.largestPredictor, heaviestSums.data()};
    visitSets<0, true, 1>(p, coefficients.data(), {stratum.x.data()}, n, m, heaviest, {&relative});
    formContribution(p, relative, constant, share);
    observedSums = relative.observedSums.data();
  }

  totals.logLikelihood = totals.logLikelihood + share.observedLogWeight;
  totals.logLikelihood = totals.logLikelihood - share.logWeightTotal;
  std::int32_t packed = 0;
  for (std::int32_t j = 0; j < p; ++j) {
    if (!constant[j]) {
      double& u = totals.score[static_cast<std::size_t>(j)];
      u = u + observedSums[j];
      u = u - share.scoreShift[j];
    }
    for (std::int32_t k = 0; k <= j; ++k, ++packed) {
      if (!constant[j] && !constant[k]) {
        double& entry = totals.information[static_cast<std::size_t>(packed)];
        entry = entry + share.covariance[packed];
      }
    }
  }
}

}  // namespace

void ConditionalLikelihood(std::span<const double> coefficients, const StratumExtent& stratum, const TermRows& data,
                           LikelihoodTotalsView totals) {
  const auto p = static_cast<std::int32_t>(coefficients.size());
  GatheredStratum gathered;
  if (!gather(p, stratum, data, totals, gathered)) {
    return;
  }
  SetTotals sets;
  visitFromZero<1>(p, coefficients.data(), {gathered.x.data()}, gathered.n, gathered.m, {&sets});
  addShare(coefficients, gathered, sets, totals);
}

namespace {

// Visits kLanes strata of one shape side by side and adds their shares in
// their order. The shape has leading and trailing records.
template <std::int32_t kLanes>
void visitTogether(std::span<const double> coefficients, const StratumExtent* strata, const TermRows& data,
                   LikelihoodTotalsView& totals) {
  const auto p = static_cast<std::int32_t>(coefficients.size());
  std::array<GatheredStratum, kLanes> gathered;
  std::array<SetTotals, kLanes> sets;
  std::array<const double*, kLanes> values;
  std::array<SetTotals*, kLanes> lanes;
  for (std::int32_t l = 0; l < kLanes; ++l) {
    gather(p, strata[l], data, totals, gathered[l]);
    values[l] = gathered[l].x.data();
    lanes[l] = &sets[l];
  }
  visitFromZero<kLanes>(p, coefficients.data(), values, gathered[0].n, gathered[0].m, lanes);
  for (std::int32_t l = 0; l < kLanes; ++l) {
    addShare(coefficients, gathered[l], sets[l], totals);
  }
}

}  // namespace

void ConditionalLikelihood(std::span<const double> coefficients, std::span<const StratumExtent> strata,
                           const TermRows& data, LikelihoodTotalsView totals) {
  const auto p = static_cast<std::int32_t>(coefficients.size());
  const auto sameShape = [&](std::size_t i, std::size_t j) {
    return strata[i].recordCount == strata[j].recordCount && strata[i].leadingCount == strata[j].leadingCount;
  };
  std::size_t i = 0;
  while (i < strata.size()) {
    const StratumExtent& stratum = strata[i];
    const bool visited = stratum.leadingCount > 0 && stratum.leadingCount < stratum.recordCount &&
                         stratum.recordCount <= kMaxStratumSize;
    // Two at a time: four, in two registers each, run no faster.
    if (visited && p <= kMaxPairedWidth && i + 1 < strata.size() && sameShape(i, i + 1)) {
      visitTogether<2>(coefficients, &strata[i], data, totals);
      i += 2;
    } else {
      ConditionalLikelihood(coefficients, stratum, data, totals);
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
