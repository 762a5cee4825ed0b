// The exact contribution of a stratum by direct enumeration of its sets
// (bit masks, long double, log-sum-exp): a reference independent of any
// order of visiting the sets and of any recursion.
#pragma once

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

namespace pellucida::testing_support {

using Records = std::vector<std::vector<double>>;  // one row of term values per record

struct Expected {
  long double logLikelihood = 0.0L;
  std::vector<long double> score;
  std::vector<std::vector<long double>> information;
};

inline Expected enumerateSets(const Records& records, int leading, std::span<const double> beta) {
  const int n = static_cast<int>(records.size());
  const int p = static_cast<int>(beta.size());
  std::vector<std::vector<long double>> sums;
  std::vector<long double> eta;
  for (unsigned mask = 0; mask < (1U << n); ++mask) {
    if (__builtin_popcount(mask) != leading) {
      continue;
    }
    std::vector<long double> s(static_cast<std::size_t>(p), 0.0L);
    long double linear = 0.0L;
    for (int r = 0; r < n; ++r) {
      if ((mask & (1U << r)) != 0) {
        for (int j = 0; j < p; ++j) {
          s[j] += records[r][j];
          linear += static_cast<long double>(beta[j]) * records[r][j];
        }
      }
    }
    sums.push_back(s);
    eta.push_back(linear);
  }
  const long double top = *std::max_element(eta.begin(), eta.end());
  long double total = 0.0L;
  for (long double e : eta) {
    total += std::exp(e - top);
  }
  // The observed set is mask 2^m - 1, the first with m bits set.
  Expected expected;
  expected.logLikelihood = eta[0] - top - std::log(total);
  std::vector<long double> mean(static_cast<std::size_t>(p), 0.0L);
  for (std::size_t s = 0; s < sums.size(); ++s) {
    for (int j = 0; j < p; ++j) {
      mean[j] += std::exp(eta[s] - top) / total * sums[s][j];
    }
  }
  expected.score.resize(static_cast<std::size_t>(p));
  expected.information.assign(static_cast<std::size_t>(p), std::vector<long double>(static_cast<std::size_t>(p), 0.0L));
  for (int j = 0; j < p; ++j) {
    expected.score[j] = sums[0][j] - mean[j];
  }
  for (std::size_t s = 0; s < sums.size(); ++s) {
    const long double weight = std::exp(eta[s] - top) / total;
    for (int j = 0; j < p; ++j) {
      for (int k = 0; k < p; ++k) {
        expected.information[j][k] += weight * (sums[s][j] - mean[j]) * (sums[s][k] - mean[k]);
      }
    }
  }
  return expected;
}

}  // namespace pellucida::testing_support
