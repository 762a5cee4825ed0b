// Firth's penalised fit against the plain fit on the studies of
// bench/firth_speed.sh (50,000 pairs; 300 sets of 40 with 8 cases), which
// makes them and names their folder in PELLUCIDA_BENCH_DATA: each CSV of
// STRATUM, CASE, then the terms, every stratum's cases first.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "estimation/fit/newton_raphson_fit.h"
#include "study.h"
#include "timed_fit.h"

namespace pellucida {
namespace {

// The study NAME.csv of the folder PELLUCIDA_BENCH_DATA names; none
// (no strata) when there is no such file.
Study readStudy(const std::string& name) {
  Study study;
  const char* folder = std::getenv("PELLUCIDA_BENCH_DATA");
  if (folder == nullptr) return study;
  std::ifstream in(std::string(folder) + "/" + name + ".csv");
  std::string line;
  if (!std::getline(in, line)) return study;
  study.p = static_cast<std::int32_t>(std::count(line.begin(), line.end(), ',')) - 1;
  double current = -1.0;
  while (std::getline(in, line)) {
    std::istringstream cells(line);
    std::vector<double> values;
    for (std::string cell; std::getline(cells, cell, ',');) values.push_back(std::stod(cell));
    if (values[0] != current) {
      study.leading.push_back(0);
      study.trailing.push_back(0);
      current = values[0];
    }
    (values[1] == 1.0 ? study.leading : study.trailing).back() += 1;
    study.rows.insert(study.rows.end(), values.begin() + 2, values.end());
  }
  study.orderTerms();
  return study;
}

void runFit(benchmark::State& state, const Study& study, Penalty penalty) {
  if (study.leading.empty()) {
    state.SkipWithError("PELLUCIDA_BENCH_DATA names no folder with the studies (bench/firth_speed.sh makes them)");
    return;
  }
  const FitInput input = study.input(extendedLimits(UINT64_MAX), penalty);
  const FitResult result = timeFits(state, input);
  state.counters["iterations"] = static_cast<double>(result.iterations);
}

const Study& pairs() {
  static const Study study = readStudy("PAIRS");
  return study;
}
const Study& riskSets() {
  static const Study study = readStudy("RISKSETS");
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
