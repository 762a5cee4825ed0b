// The exact conditional likelihood of a stratum and the set generator as
// they stood before the set visit was made lean, kept unchanged so that
// the tests can hold every result of the present code against them bit for
// bit. Do not edit: a change here defeats the comparison.
#pragma once

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "estimation/likelihood/combination_generator.h"
#include "estimation/likelihood/enumerated_likelihood.h"
#include "likelihood_totals.h"

namespace pellucida::frozen {

class Generator {
 public:
  void start(std::int32_t n, std::int32_t m) {
    if (m < 0 || n < m || n > kMaxStratumSize) {
      std::abort();  // the callers check stratum sizes first
    }
    auto& p = state_;
    p.at(0) = n + 1;
    p.at(static_cast<std::size_t>(n) + 1) = -2;
    for (std::int32_t q = 1; q <= n - m; ++q) {
      p.at(static_cast<std::size_t>(q)) = 0;
    }
    for (std::int32_t k = 1; k <= m; ++k) {
      p.at(static_cast<std::size_t>(n - m + k)) = k;
    }
  }

  bool next(CombinationStep& step) {
    auto at = [this](std::int32_t q) -> std::int32_t& { return state_.at(static_cast<std::size_t>(q)); };
    std::int32_t j = 0;
    do {
      ++j;
    } while (at(j) <= 0);
    if (at(j - 1) == 0) {
      for (std::int32_t i = 2; i <= j - 1; ++i) {
        at(i) = -1;
      }
      at(j) = 0;
      at(1) = 1;
      step = {1, j};
      return true;
    }
    if (j > 1) {
      at(j - 1) = 0;
    }
    do {
      ++j;
    } while (at(j) > 0);
    const std::int32_t k = j - 1;
    std::int32_t i = j;
    while (at(i) == 0) {
      at(i) = -1;
      ++i;
    }
    if (at(i) == -1) {
      at(i) = at(k);
      at(k) = -1;
      step = {i, k};
      return true;
    }
    if (i == at(0)) {
      return false;
    }
    at(j) = at(i);
    at(i) = 0;
    step = {j, i};
    return true;
  }

 private:
  std::array<std::int32_t, kGeneratorStateSize> state_{};
};

namespace detail {

using TermVector = std::array<double, kMaxTerms>;
// x[record within the stratum][term], both from 0.
using StratumValues = std::array<TermVector, kMaxStratumSize>;

// What one visit of all the sets of a stratum leaves behind.
struct SetTotals {
  double observedLogWeight = 0.0;  // ln of the observed set's weight
  TermVector observedSums{};       // the observed set's per-term sums
  double weightTotal = 0.0;        // T
  TermVector weightedSums{};       // A
  PackedSymmetricMatrix weightedProducts{kMaxTerms};  // B
  // The heaviest set: its linear predictor, weight and sums.
  double largestPredictor = -std::numeric_limits<double>::infinity();
  double heaviestWeight = 0.0;
  TermVector heaviestSums{};
};

// Where a visit measures weights and sums from: zero for the documented
// computation, the heaviest set for the fallback, whose weights are then
// exp(eta - largest predictor), at most 1, and whose sums are differences
// from the heaviest set's, so that the set that dominates the weights adds
// nothing that the other sets' share would have to be recovered from.
struct Origin {
  bool relative = false;
  double predictor = 0.0;
  TermVector sums{};
};

// The stratum's share of the totals, before it is added in.
struct Contribution {
  double observedLogWeight = 0.0;
  double logWeightTotal = 0.0;
  TermVector observedSums{};
  TermVector scoreShift{};      // A_j / T
  PackedSymmetricMatrix covariance{kMaxTerms};  // (B T - A_j A_k) / T^2
};

// Visits every set in the generator's order. The linear predictors and the
// sums are formed by the same operations whatever the origin.
inline void visitSets(std::int32_t p, const TermVector& beta, const StratumValues& x, std::int32_t n, std::int32_t m,
               const Origin& origin, SetTotals& sets) {
  TermVector s{};
  double eta = 0.0;
  for (std::int32_t j = 0; j < p; ++j) {
    for (std::int32_t r = 0; r < m; ++r) {
      const double value = x.at(static_cast<std::size_t>(r)).at(static_cast<std::size_t>(j));
      s.at(static_cast<std::size_t>(j)) = s.at(static_cast<std::size_t>(j)) + value;
      eta = eta + value * beta.at(static_cast<std::size_t>(j));
    }
  }

  Generator generator;
  generator.start(n, m);
  CombinationStep step;
  TermVector fromOrigin{};
  double total = 0.0;
  bool observed = true;
  for (;;) {
    const double w = origin.relative ? std::exp(eta - origin.predictor) : std::exp(eta);
    total = total + w;
    const TermVector* sums = &s;
    if (origin.relative) {
      for (std::int32_t j = 0; j < p; ++j) {
        const auto jj = static_cast<std::size_t>(j);
        fromOrigin.at(jj) = s.at(jj) - origin.sums.at(jj);
      }
      sums = &fromOrigin;
    }
    if (observed) {
      // Relative to the heaviest set the observed weight may underflow,
      // although its logarithm is an ordinary number.
      sets.observedLogWeight = origin.relative ? eta - origin.predictor : std::log(total);
      sets.observedSums = *sums;
      observed = false;
    }
    if (eta > sets.largestPredictor) {
      sets.largestPredictor = eta;
      sets.heaviestWeight = w;
      sets.heaviestSums = s;
    }
    std::size_t packed = 0;
    for (std::int32_t j = 0; j < p; ++j) {
      const double sj = sums->at(static_cast<std::size_t>(j));
      double& a = sets.weightedSums.at(static_cast<std::size_t>(j));
      a = a + sj * w;
      for (std::int32_t k = 0; k <= j; ++k) {
        double& b = sets.weightedProducts.entries.at(packed++);
        b = b + sj * sums->at(static_cast<std::size_t>(k)) * w;
      }
    }
    if (!generator.next(step)) {
      break;
    }
    // Position q stands for the record n - q of the stratum (from 0).
    const auto& entering = x.at(static_cast<std::size_t>(n - step.in));
    const auto& leaving = x.at(static_cast<std::size_t>(n - step.out));
    for (std::int32_t j = 0; j < p; ++j) {
      const auto jj = static_cast<std::size_t>(j);
      const double d = entering.at(jj) - leaving.at(jj);
      s.at(jj) = s.at(jj) + d;
      eta = eta + beta.at(jj) * d;
    }
  }
  sets.weightTotal = total;
}

// Forms the stratum's share; false when some part of it is not an ordinary
// finite number (an overflowed or vanished weight total, or an observed set
// whose weight underflowed), so that it must not be added in.
inline bool formContribution(std::int32_t p, const SetTotals& sets, const std::array<bool, kMaxTerms>& constant,
                      Contribution& share) {
  const double t = sets.weightTotal;
  const double tt = t * t;
  share.observedLogWeight = sets.observedLogWeight;
  share.logWeightTotal = std::log(t);
  share.observedSums = sets.observedSums;
  bool finite = std::isfinite(share.observedLogWeight) && std::isfinite(share.logWeightTotal) &&
                std::isfinite(tt) && tt >= DBL_MIN;
  std::size_t packed = 0;
  for (std::int32_t j = 0; j < p; ++j) {
    const auto jj = static_cast<std::size_t>(j);
    const double aj = sets.weightedSums.at(jj);
    share.scoreShift.at(jj) = aj / t;
    finite = finite && (constant.at(jj) || std::isfinite(share.scoreShift.at(jj)));
    for (std::int32_t k = 0; k <= j; ++k, ++packed) {
      const auto kk = static_cast<std::size_t>(k);
      const double value = (sets.weightedProducts.entries.at(packed) * t - aj * sets.weightedSums.at(kk)) / tt;
      share.covariance.entries.at(packed) = value;
      finite = finite && (constant.at(jj) || constant.at(kk) || std::isfinite(value));
    }
  }
  return finite;
}

}  // namespace detail

inline void ConditionalLikelihood(std::int32_t termCount, const std::array<double, kMaxTerms>& coefficients,
                                  const StratumExtent& stratum, const StrataData& data, LikelihoodTotals& totals) {
  using namespace detail;
  const std::int32_t p = termCount;
  const std::int32_t n = stratum.recordCount;
  const std::int32_t m = stratum.leadingCount;
  if (p < 0 || p > kMaxTerms || m < 0 || n < m || n > kMaxStratumSize || stratum.first < 0 ||
      data.rowWidth < 0 || data.termOrder.size() < static_cast<std::size_t>(p) ||
      static_cast<std::size_t>(stratum.first + n) * static_cast<std::size_t>(data.rowWidth) > data.rows.size()) {
    std::abort();  // the fit validates its input before any stratum is visited
  }
  if (m * (n - m) == 0) {
    return;
  }

  // The stratum's values, gathered once, and the terms that do not vary
  // within it: a matching variable must add exactly nothing to its score
  // and to its row and column of the information, or the rounding noise left
  // in their place becomes its own pivot and sends the fit astray.
  StratumValues x{};
  std::array<bool, kMaxTerms> constant{};
  for (std::int32_t j = 0; j < p; ++j) {
    const auto jj = static_cast<std::size_t>(j);
    const std::int32_t position = data.termOrder[jj];
    if (position < 1 || position > data.rowWidth) {
      std::abort();
    }
    constant.at(jj) = true;
    for (std::int32_t r = 0; r < n; ++r) {
      const std::size_t index = static_cast<std::size_t>(stratum.first + r) * static_cast<std::size_t>(data.rowWidth) +
                                static_cast<std::size_t>(position - 1);
      const double value = data.rows[index];
      x.at(static_cast<std::size_t>(r)).at(jj) = value;
      constant.at(jj) = constant.at(jj) && value == x.at(0).at(jj);
    }
  }

  SetTotals sets;
  Contribution share;
  visitSets(p, coefficients, x, n, m, Origin{}, sets);
  const bool finite = formContribution(p, sets, constant, share);
  // When the heaviest weight is the whole total, every other set has
  // vanished beside it: the score and information are then the rounding
  // left by B T - A A and s - A / T, exactly 0 in the commonest case, and a
  // fit on separated data would stop as if converged.
  const bool othersVanished = sets.weightTotal == sets.heaviestWeight;
  if ((!finite || othersVanished) && std::isfinite(sets.largestPredictor)) {
    // The stratum is visited again from the heaviest set: weights divided
    // by its weight, which changes no ratio of weights, and sums less its
    // sums, which changes no difference from a weighted mean.
    Origin heaviest{true, sets.largestPredictor, sets.heaviestSums};
    sets = SetTotals{};
    visitSets(p, coefficients, x, n, m, heaviest, sets);
    formContribution(p, sets, constant, share);
  }

  totals.logLikelihood = totals.logLikelihood + share.observedLogWeight;
  totals.logLikelihood = totals.logLikelihood - share.logWeightTotal;
  std::size_t packed = 0;
  for (std::int32_t j = 0; j < p; ++j) {
    const auto jj = static_cast<std::size_t>(j);
    if (!constant.at(jj)) {
      double& u = totals.score.at(jj);
      u = u + share.observedSums.at(jj);
      u = u - share.scoreShift.at(jj);
    }
    for (std::int32_t k = 0; k <= j; ++k, ++packed) {
      if (!constant.at(jj) && !constant.at(static_cast<std::size_t>(k))) {
        double& entry = totals.information.entries.at(packed);
        entry = entry + share.covariance.entries.at(packed);
      }
    }
  }
}

}  // namespace pellucida::frozen
