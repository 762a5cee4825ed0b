#include "estimation/recursive_likelihood.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>

namespace pellucida {
namespace {

// ln 2 in two parts, the first with its low 20 bits zero so that its
// product with a whole number below 2^20 is exact.
constexpr double kLn2High = 0x1.62e42fee00000p-1;
constexpr double kLn2Low = 0x1.a39ef35793c76p-33;
constexpr double kLog2e = 0x1.71547652b82fep0;
constexpr double kLn2 = 0x1.62e42fefa39efp-1;

// exp(eta) as mantissa x 2^exponent, so that a linear predictor of any
// size gives a weight: within +-700 the plain exponential.
struct ScaledWeight {
  double mantissa = 1.0;
  std::int64_t exponent = 0;
};

ScaledWeight scaledExp(double eta) {
  if (!(std::abs(eta) > 700.0) || std::abs(eta) > 1.0e15) {
    return {std::exp(eta), 0};  // ordinary, or not a number, or beyond any meaning
  }
  const double whole = std::nearbyint(eta * kLog2e);
  const double rest = (eta - whole * kLn2High) - whole * kLn2Low;
  return {std::exp(rest), static_cast<std::int64_t>(whole)};
}

// Brings value x 2^exponent to a mantissa in [0.5, 1), leaving 0 and
// values that are not finite as they are.
void normalise(double& value, std::int64_t& exponent) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const auto biased = static_cast<std::int64_t>((bits >> 52) & 0x7ffU);
  if (biased == 0x7ff || value == 0.0) {
    return;
  }
  if (biased == 0) {
    int shift = 0;
    value = std::frexp(value, &shift);
    exponent += shift;
    return;
  }
  value = std::bit_cast<double>((bits & ~(std::uint64_t{0x7ffU} << 52)) | (std::uint64_t{1022} << 52));
  exponent += biased - 1022;
}

// value x 2^shift for shift <= 0.
double scaleDown(double value, std::int64_t shift) {
  if (shift == 0) {
    return value;
  }
  if (shift >= -1022) {
    return value * std::bit_cast<double>(static_cast<std::uint64_t>(1023 + shift) << 52);
  }
  return shift < -1200 ? 0.0 : std::ldexp(value, static_cast<int>(shift));
}

// The partial sums S(r) as mantissas and powers of two, and per r the
// means and packed covariances of the set sums (stride p + p(p+1)/2).
struct Partials {
  double* value;
  std::int64_t* exponent;
  double* moments;
};

// Takes record k, with values z and weight w, into the partial sums of the
// sizes that can still reach q. kWidth > 0 fixes p when the program is
// compiled, which makes the common small models much faster.
template <std::int32_t kWidth>
void addRecord(std::int32_t runtimeWidth, std::int32_t k, std::int32_t n, std::int32_t q, const double* z,
               const ScaledWeight& w, const Partials& partials, double* d) {
  const std::int32_t p = kWidth > 0 ? kWidth : runtimeWidth;
  const std::size_t stride = static_cast<std::size_t>(p) + static_cast<std::size_t>(p) * static_cast<std::size_t>(p + 1) / 2;
  double* const value = partials.value;
  std::int64_t* const exponent = partials.exponent;
  const std::int32_t high = std::min(k + 1, q);
  const std::int32_t low = std::max(1, q - (n - 1 - k));
  for (std::int32_t r = high; r >= low; --r) {
    const double* below = partials.moments + static_cast<std::size_t>(r - 1) * stride;
    double* cell = partials.moments + static_cast<std::size_t>(r) * stride;
    double joined = value[r - 1] * w.mantissa;
    std::int64_t joinedExponent = exponent[r - 1] + w.exponent;
    if (r == k + 1) {
      // The first sets of this size: all k + 1 records.
      for (std::int32_t j = 0; j < p; ++j) {
        cell[j] = below[j] + z[j];
      }
      std::copy(below + p, below + stride, cell + p);
      normalise(joined, joinedExponent);
      value[r] = joined;
      exponent[r] = joinedExponent;
      continue;
    }
    // The sets without record k (share 1 - pi) and those with it (pi).
    const std::int64_t common = std::max(exponent[r], joinedExponent);
    const double without = scaleDown(value[r], exponent[r] - common);
    const double with = scaleDown(joined, joinedExponent - common);
    double total = without + with;
    const double share = 1.0 / total;
    const double pi = with * share;
    const double rest = without * share;
    for (std::int32_t j = 0; j < p; ++j) {
      const double mean = below[j] + z[j];
      d[j] = mean - cell[j];
      cell[j] = rest * cell[j] + pi * mean;
    }
    const double spread = pi * rest;
    std::size_t packed = static_cast<std::size_t>(p);
    for (std::int32_t j = 0; j < p; ++j) {
      const double dj = spread * d[j];
      for (std::int32_t i = 0; i <= j; ++i, ++packed) {
        cell[packed] = rest * cell[packed] + pi * below[packed] + dj * d[i];
      }
    }
    std::int64_t totalExponent = common;
    normalise(total, totalExponent);
    value[r] = total;
    exponent[r] = totalExponent;
  }
}

using RecordStep = void (*)(std::int32_t, std::int32_t, std::int32_t, std::int32_t, const double*, const ScaledWeight&,
                            const Partials&, double*);

RecordStep recordStepFor(std::int32_t p) {
  switch (p) {
    case 1: return addRecord<1>;
    case 2: return addRecord<2>;
    case 3: return addRecord<3>;
    case 4: return addRecord<4>;
    case 5: return addRecord<5>;
    case 6: return addRecord<6>;
    default: return addRecord<0>;
  }
}

}  // namespace

void RecursionWorkspace::reserve(std::int32_t setSize, std::int32_t p) {
  const auto cells = static_cast<std::size_t>(setSize) + 1;
  const auto width = static_cast<std::size_t>(p);
  const std::size_t stride = width + width * (width + 1) / 2;
  if (values.size() < cells) {
    values.resize(cells);
    exponents.resize(cells);
  }
  if (moments.size() < cells * stride) {
    moments.resize(cells * stride);
  }
  if (record.size() < 4 * width) {
    record.resize(4 * width);
    constant.resize(width);
  }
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
  const std::int32_t chosenFirst = complement ? leading : 0;
  const std::int32_t chosenEnd = complement ? n : leading;

  workspace.reserve(q, p);
  const auto stride = static_cast<std::size_t>(p) + packedCount;
  double* const value = workspace.values.data();
  std::int64_t* const exponent = workspace.exponents.data();
  double* const moments = workspace.moments.data();
  double* const origin = workspace.record.data();          // the first record's values
  double* const z = origin + p;                            // the current record's, measured from them
  double* const d = z + p;                                 // scratch
  double* const chosenSums = d + p;
  std::uint8_t* const constant = workspace.constant.data();
  const auto at = [&](std::int32_t record, std::int32_t j) {
    return data.rows[(static_cast<std::size_t>(stratum.first) + static_cast<std::size_t>(record)) *
                         static_cast<std::size_t>(data.rowWidth) +
                     static_cast<std::size_t>(data.termOrder[static_cast<std::size_t>(j)] - 1)];
  };
  for (std::int32_t j = 0; j < p; ++j) {
    origin[j] = at(0, j);
    constant[j] = 1;
  }

  // S(0) = 1 with no spread; the other sizes have no sets yet.
  value[0] = 0.5;
  exponent[0] = 1;
  std::fill(moments, moments + stride, 0.0);

  const RecordStep addRecordTo = recordStepFor(p);
  const Partials partials{value, exponent, moments};
  // The chosen group's linear predictor and sums.
  double chosenPredictor = 0.0;
  for (std::int32_t j = 0; j < p; ++j) {
    chosenSums[j] = 0.0;
  }
  for (std::int32_t k = 0; k < n; ++k) {
    double eta = 0.0;
    for (std::int32_t j = 0; j < p; ++j) {
      const double x = at(k, j);
      constant[j] = constant[j] != 0 && x == origin[j] ? 1 : 0;
      z[j] = complement ? origin[j] - x : x - origin[j];
      eta = eta + coefficients[static_cast<std::size_t>(j)] * z[j];
    }
    if (k >= chosenFirst && k < chosenEnd) {
      chosenPredictor = chosenPredictor + eta;
      for (std::int32_t j = 0; j < p; ++j) {
        chosenSums[j] = chosenSums[j] + z[j];
      }
    }
    const ScaledWeight w = scaledExp(eta);
    addRecordTo(p, k, n, q, z, w, partials, d);
  }

  const double* result = moments + static_cast<std::size_t>(q) * stride;
  const double logTotal = std::log(value[q]) + static_cast<double>(exponent[q]) * kLn2;
  totals.logLikelihood = totals.logLikelihood + chosenPredictor;
  totals.logLikelihood = totals.logLikelihood - logTotal;
  std::size_t packed = 0;
  for (std::int32_t j = 0; j < p; ++j) {
    const auto jj = static_cast<std::size_t>(j);
    if (constant[j] == 0) {
      totals.score[jj] = totals.score[jj] + (chosenSums[j] - result[j]);
    }
    for (std::int32_t i = 0; i <= j; ++i, ++packed) {
      if (constant[j] == 0 && constant[i] == 0) {
        totals.information[packed] = totals.information[packed] + result[static_cast<std::size_t>(p) + packed];
      }
    }
  }
}

}  // namespace pellucida
