// Timings of exact conditional inference for one term at a time, with the
// peak number of states its counting holds: the 63 matched pairs of Breslow
// and Day's endometrial cancer study, and 300 sets of one case and four
// controls with three binary terms.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "estimation/exact/exact_conditional.h"
#include "study.h"

namespace pellucida {
namespace {

StrataData exactData(const Study& study) {
  return study.input();
}

// The 63 pairs by type: (gall-bladder disease, hypertension) of the case
// and of the control, and the number of such pairs (bdendo11 of R's Epi).
Study endometrialPairs() {
  struct PairType {
    std::array<double, 2> caseValues;
    std::array<double, 2> controlValues;
    int pairs;
  };
  constexpr PairType kTypes[] = {
      {{0, 0}, {0, 0}, 15}, {{0, 0}, {0, 1}, 6}, {{0, 0}, {1, 0}, 1}, {{0, 0}, {1, 1}, 3},
      {{0, 1}, {0, 0}, 14}, {{0, 1}, {0, 1}, 6}, {{0, 1}, {1, 0}, 1}, {{1, 0}, {0, 0}, 6},
      {{1, 0}, {0, 1}, 4},  {{1, 0}, {1, 0}, 2}, {{1, 1}, {0, 0}, 2}, {{1, 1}, {0, 1}, 1},
      {{1, 1}, {1, 0}, 1},  {{1, 1}, {1, 1}, 1},
  };
  Study study;
  study.p = 2;
  study.termOrder = {1, 2};
  for (const PairType& type : kTypes) {
    for (int i = 0; i < type.pairs; ++i) {
      study.leading.push_back(1);
      study.trailing.push_back(1);
      study.rows.insert(study.rows.end(), type.caseValues.begin(), type.caseValues.end());
      study.rows.insert(study.rows.end(), type.controlValues.begin(), type.controlValues.end());
    }
  }
  return study;
}

// 300 sets of 5 records with three binary exposures of prevalences 0.1,
// 0.2 and 0.5, the case of each set drawn with odds ratios 2, 1.5 and 1.5.
Study setsOfOneAndFour() {
  constexpr std::array<double, 3> kPrevalence = {0.1, 0.2, 0.5};
  constexpr std::array<double, 3> kCoefficient = {0.7, 0.4, 0.4};
  std::mt19937 random(20240622U);
  const auto uniform = [&random] { return static_cast<double>(random()) / 4294967296.0; };
  Study study;
  study.p = 3;
  study.termOrder = {1, 2, 3};
  for (int s = 0; s < 300; ++s) {
    std::array<std::array<double, 3>, 5> records{};
    std::array<double, 5> weights{};
    double total = 0.0;
    for (std::size_t r = 0; r < records.size(); ++r) {
      double eta = 0.0;
      for (std::size_t j = 0; j < 3; ++j) {
        records[r][j] = uniform() < kPrevalence[j] ? 1.0 : 0.0;
        eta += kCoefficient[j] * records[r][j];
      }
      weights[r] = std::exp(eta);
      total += weights[r];
    }
    double draw = uniform() * total;
    std::size_t chosen = 0;
    while (chosen + 1 < records.size() && (draw -= weights[chosen]) > 0.0) ++chosen;
    study.leading.push_back(1);
    study.trailing.push_back(4);
    study.rows.insert(study.rows.end(), records[chosen].begin(), records[chosen].end());
    for (std::size_t r = 0; r < records.size(); ++r) {
      if (r != chosen) study.rows.insert(study.rows.end(), records[r].begin(), records[r].end());
    }
  }
  return study;
}

// The inference for the term given as the benchmark's argument,
// conditioned on all the others.
void runTerm(benchmark::State& state, const Study& study) {
  const std::array<std::int32_t, 1> term = {static_cast<std::int32_t>(state.range(0))};
  const ExactOptions options{95.0, std::uint64_t{1} << 32};
  ExactInference inference;
  for (auto _ : state) {
    inference = exactConditionalInference(exactData(study), term, options);
    benchmark::DoNotOptimize(inference);
  }
  if (inference.status != ExactStatus::Computed) {
    state.SkipWithError("the inference was refused");
    return;
  }
  const ExactTermResult& result = inference.results.front();
  state.counters["peak_states"] = static_cast<double>(result.peakStates);
  state.counters["values"] = static_cast<double>(result.distribution.size());
}

void BM_EndometrialPairs(benchmark::State& state) {
  static const Study study = endometrialPairs();
  runTerm(state, study);
}
BENCHMARK(BM_EndometrialPairs)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_SetsOfOneAndFour(benchmark::State& state) {
  static const Study study = setsOfOneAndFour();
  runTerm(state, study);
}
BENCHMARK(BM_SetsOfOneAndFour)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pellucida
