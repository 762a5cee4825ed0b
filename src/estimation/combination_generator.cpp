/*
 * Steps through Chase's sequence of m-of-n sets held in state_. start lays out the first set. Each
 * call to next finds the lowest member position and moves one member, reporting which position
 * enters and which leaves. start must run before next.
 */
#include "estimation/combination_generator.h"

#include <cstdlib>

namespace pellucida {

void CombinationGenerator::start(std::int32_t n, std::int32_t m) {
  if (m < 0 || n < m || n > kMaxStratumSize) {
    std::abort();  // the callers check stratum sizes first
  }
  auto& p = state_;
  p.at(0) = n + 1;
  // The -2 stops the scans in next at n + 1. state_[0] holds n + 1, so reaching it means every set
  // has been visited.
  p.at(static_cast<std::size_t>(n) + 1) = -2;
  for (std::int32_t q = 1; q <= n - m; ++q) {
    p.at(static_cast<std::size_t>(q)) = 0;
  }
  for (std::int32_t k = 1; k <= m; ++k) {
    p.at(static_cast<std::size_t>(n - m + k)) = k;
  }
}

bool CombinationGenerator::next(CombinationStep& step) {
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

}  // namespace pellucida
