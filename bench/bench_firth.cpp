// Firth's penalised fit against the plain fit on the studies of
// bench/firth_speed.sh (50,000 pairs; 300 sets of 40 with 8 cases), which
// makes them and names their folder in PELLUCIDA_BENCH_DATA: each CSV of
// STRATUM, CASE, then the terms, every stratum's cases first.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "estimation/newton_raphson_fit.h"

namespace pellucida {
namespace {

struct Study {
  std::int32_t p = 0;
  std::vector<std::int32_t> leading;
  std::vector<std::int32_t> trailing;
  std::vector<double> rows;
  std::vector<std::int32_t> termOrder;
  bool read = false;

  explicit Study(const std::string& name) {
    const char* folder = std::getenv("PELLUCIDA_BENCH_DATA");
    if (folder == nullptr) return;
    std::ifstream in(std::string(folder) + "/" + name + ".csv");
    std::string line;
    if (!std::getline(in, line)) return;
    p = static_cast<std::int32_t>(std::count(line.begin(), line.end(), ',')) - 1;
    double current = -1.0;
    while (std::getline(in, line)) {
      std::istringstream cells(line);
      std::vector<double> values;
      for (std::string cell; std::getline(cells, cell, ',');) values.push_back(std::stod(cell));
      if (values[0] != current) {
        leading.push_back(0);
        trailing.push_back(0);
        current = values[0];
      }
      (values[1] == 1.0 ? leading : trailing).back() += 1;
      rows.insert(rows.end(), values.begin() + 2, values.end());
    }
    termOrder.resize(static_cast<std::size_t>(p));
    std::iota(termOrder.begin(), termOrder.end(), 1);
    read = !leading.empty();
  }

  FitInput input(Penalty penalty) const {
    FitInput in;
    in.limits = extendedLimits(UINT64_MAX);
    in.stratumCount = static_cast<std::int32_t>(leading.size());
    in.leadingCount = leading;
    in.trailingCount = trailing;
    in.recordCount = static_cast<std::int32_t>(rows.size()) / p;
    in.termCount = p;
    in.rows = rows;
    in.termOrder = termOrder;
    in.tolerance = 0.0001;
    in.options.penalty = penalty;
    in.options.halveSteps = true;
    return in;
  }
};

void runFit(benchmark::State& state, const Study& study, Penalty penalty) {
  if (!study.read) {
    state.SkipWithError("PELLUCIDA_BENCH_DATA names no folder with the studies (bench/firth_speed.sh makes them)");
    return;
  }
  const FitInput input = study.input(penalty);
  FitResult result;
  for (auto _ : state) {
    result = FitResult(input.termCount);
    NewtonRaphsonFit(input, result);
    benchmark::DoNotOptimize(result);
  }
  if (result.status != FitStatus::Converged) state.SkipWithError("the fit did not converge");
  state.counters["iterations"] = static_cast<double>(result.iterations);
}

const Study& pairs() {
  static const Study study("PAIRS");
  return study;
}
const Study& riskSets() {
  static const Study study("RISKSETS");
  return study;
}

void BM_PlainFitOfPairs(benchmark::State& state) { runFit(state, pairs(), Penalty::None); }
void BM_FirthFitOfPairs(benchmark::State& state) { runFit(state, pairs(), Penalty::Firth); }
void BM_PlainFitOfRiskSets(benchmark::State& state) { runFit(state, riskSets(), Penalty::None); }
void BM_FirthFitOfRiskSets(benchmark::State& state) { runFit(state, riskSets(), Penalty::Firth); }
BENCHMARK(BM_PlainFitOfPairs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirthFitOfPairs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFitOfRiskSets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirthFitOfRiskSets)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pellucida
