// Timings of the decision whether the conditional estimate exists, beside
// the fit of the same data: the decision is meant to run before a fit, or
// after one that failed, and its cost is judged against the fit's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "estimation/fit/newton_raphson_fit.h"
#include "estimation/separation/separation.h"
#include "timed_fit.h"

namespace pellucida {
namespace {

// Strata of `size` records with `cases` cases, the first term binary and
// the others normal; the cases are drawn by the weights of a true model
// without replacement (the records of the greatest log-weight plus Gumbel
// noise). With `separated`, the binary term is zero in every control, so
// that it goes to infinity.
struct Study {
  std::int32_t terms = 0;
  std::vector<std::int32_t> leading;
  std::vector<std::int32_t> trailing;
  std::vector<double> rows;
  std::vector<std::int32_t> termOrder;

  Study(std::int32_t strata, std::int32_t size, std::int32_t cases, std::int32_t p, bool separated) : terms(p) {
    std::mt19937 random(20240715U);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::bernoulli_distribution binary(0.4);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<double> record(static_cast<std::size_t>(p));
    std::vector<std::vector<double>> records;
    std::vector<std::size_t> order(static_cast<std::size_t>(size));
    std::vector<double> key(static_cast<std::size_t>(size));
    for (std::int32_t s = 0; s < strata; ++s) {
      records.clear();
      for (std::size_t r = 0; r < order.size(); ++r) {
        double eta = 0.0;
        for (std::size_t j = 0; j < record.size(); ++j) {
          record[j] = j == 0 ? (binary(random) ? 1.0 : 0.0) : normal(random);
          eta += (j % 2 == 0 ? 0.5 : -0.3) * record[j];
        }
        records.push_back(record);
        key[r] = eta - std::log(-std::log(uniform(random)));
      }
      std::iota(order.begin(), order.end(), 0);
      std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key[a] > key[b]; });
      for (std::int32_t r = 0; r < size; ++r) {
        std::vector<double>& values = records[order[static_cast<std::size_t>(r)]];
        if (separated && r >= cases) values[0] = 0.0;
        rows.insert(rows.end(), values.begin(), values.end());
      }
      leading.push_back(cases);
      trailing.push_back(size - cases);
    }
    termOrder.resize(static_cast<std::size_t>(p));
    std::iota(termOrder.begin(), termOrder.end(), 1);
  }

  FitInput input() const {
    FitInput in;
    in.stratumCount = static_cast<std::int32_t>(leading.size());
    in.leadingCount = leading;
    in.trailingCount = trailing;
    in.recordCount = static_cast<std::int32_t>(rows.size()) / terms;
    in.termCount = terms;
    in.rows = rows;
    in.rowWidth = terms;
    in.termOrder = termOrder;
    in.limits = extendedLimits(UINT64_MAX);
    return in;
  }
};

void runSeparation(benchmark::State& state, const Study& study) {
  const FitInput input = study.input();
  SeparationResult result;
  for (auto _ : state) {
    result = findSeparation(input);
    benchmark::DoNotOptimize(result);
  }
  if (result.status != SeparationStatus::Decided) state.SkipWithError("undecided");
  state.counters["exists"] = result.estimateExists ? 1.0 : 0.0;
  state.counters["pairs"] = static_cast<double>(result.pairs);
}

void runFit(benchmark::State& state, const Study& study) {
  const FitInput input = study.input();
  timeFits(state, input);
}

const Study& pairs() {
  static const Study study(50000, 2, 1, 2, false);
  return study;
}
const Study& riskSets() {
  static const Study study(300, 40, 8, 3, false);
  return study;
}
const Study& wideRiskSets() {
  static const Study study(300, 40, 8, 42, false);
  return study;
}
const Study& separatedPairs() {
  static const Study study(50000, 2, 1, 2, true);
  return study;
}
const Study& separatedRiskSets() {
  static const Study study(300, 40, 8, 3, true);
  return study;
}

// 50,000 matched pairs, two terms.
void BM_SeparationOfPairs(benchmark::State& state) { runSeparation(state, pairs()); }
void BM_FitOfPairs(benchmark::State& state) { runFit(state, pairs()); }
BENCHMARK(BM_SeparationOfPairs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitOfPairs)->Unit(benchmark::kMillisecond);

// 300 risk sets of 40 records with 8 cases, three terms (76,800 pairs).
void BM_SeparationOfRiskSets(benchmark::State& state) { runSeparation(state, riskSets()); }
void BM_FitOfRiskSets(benchmark::State& state) { runFit(state, riskSets()); }
BENCHMARK(BM_SeparationOfRiskSets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitOfRiskSets)->Unit(benchmark::kMillisecond);

// The same risk sets with 42 terms, the most a model takes.
void BM_SeparationOfWideRiskSets(benchmark::State& state) { runSeparation(state, wideRiskSets()); }
void BM_FitOfWideRiskSets(benchmark::State& state) { runFit(state, wideRiskSets()); }
BENCHMARK(BM_SeparationOfWideRiskSets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitOfWideRiskSets)->Unit(benchmark::kMillisecond);

// Separated data, where each term is asked after: the binary term seen in
// no control.
void BM_SeparationOfSeparatedPairs(benchmark::State& state) { runSeparation(state, separatedPairs()); }
void BM_SeparationOfSeparatedRiskSets(benchmark::State& state) { runSeparation(state, separatedRiskSets()); }
BENCHMARK(BM_SeparationOfSeparatedPairs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeparationOfSeparatedRiskSets)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pellucida
