// Timings of the exact conditional likelihood and of whole fits: at the
// data store's capacity, and beyond the fixed limits.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "estimation/fit/newton_raphson_fit.h"
#include "estimation/likelihood/enumerated_likelihood.h"
#include "study.h"

namespace pellucida {
namespace {

// Counts the iterations of a fit.
class IterationCount final : public FitProgress {
 public:
  std::int32_t iterations = 0;
  void iterated(const FitIteration&) override { ++iterations; }
};

// Strata of `size` records, `leading` of them cases, with p term values per
// record: normal values whose means differ a little between cases and
// controls, so that the fit has a finite maximum.
struct Strata : Study {
  Strata(std::int32_t stratumCount, std::int32_t size, std::int32_t cases, std::int32_t terms) {
    p = terms;
    std::mt19937 random(20240611U);
    std::normal_distribution<double> normal(0.0, 1.0);
    for (std::int32_t s = 0; s < stratumCount; ++s) {
      leading.push_back(cases);
      trailing.push_back(size - cases);
      for (std::int32_t r = 0; r < size; ++r) {
        for (std::int32_t j = 0; j < p; ++j) {
          rows.push_back(normal(random) + (r < cases ? 0.3 : 0.0));
        }
      }
    }
    orderTerms();
  }
};

// Strata of `size` records, `cases` of them leading, drawn as a study of
// that shape would give them: each record's term values (term 1 binary when
// `binaryFirst`, the others normal), and the cases chosen by the weights of
// a true model, one record at a time, so that the fit has a finite maximum.
Strata drawnStudy(std::int32_t stratumCount, std::int32_t size, std::int32_t cases, std::int32_t terms,
                  bool binaryFirst) {
  Strata strata(0, size, cases, terms);
  std::mt19937 random(20240702U);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::bernoulli_distribution binary(0.4);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  for (std::int32_t s = 0; s < stratumCount; ++s) {
    std::vector<std::vector<double>> records(static_cast<std::size_t>(size));
    std::vector<double> weights;
    for (auto& record : records) {
      double eta = 0.0;
      for (std::int32_t j = 0; j < terms; ++j) {
        record.push_back(j == 0 && binaryFirst ? (binary(random) ? 1.0 : 0.0) : normal(random));
        eta += (j % 2 == 0 ? 0.6 : -0.4) * record.back();
      }
      weights.push_back(std::exp(eta));
    }
    std::vector<bool> chosen(records.size(), false);
    for (std::int32_t c = 0; c < cases; ++c) {
      double total = 0.0;
      for (std::size_t r = 0; r < records.size(); ++r) total += chosen[r] ? 0.0 : weights[r];
      double draw = uniform(random) * total;
      std::size_t r = 0;
      while (chosen[r] || (draw -= weights[r]) > 0.0) ++r;
      chosen[r] = true;
    }
    strata.leading.push_back(cases);
    strata.trailing.push_back(size - cases);
    for (bool leading : {true, false}) {
      for (std::size_t r = 0; r < records.size(); ++r) {
        if (chosen[r] == leading) strata.rows.insert(strata.rows.end(), records[r].begin(), records[r].end());
      }
    }
  }
  return strata;
}

// A fit beyond the fixed limits from zero coefficients.
void runExtendedFit(benchmark::State& state, const Strata& strata) {
  const FitInput input = strata.input(extendedLimits(UINT64_MAX));
  FitResult result;
  for (auto _ : state) {
    result = FitResult(input.termCount);
    NewtonRaphsonFit(input, result);
    benchmark::DoNotOptimize(result);
  }
  if (result.status != FitStatus::Converged) {
    state.SkipWithError("the fit did not converge");
  }
  IterationCount count;
  result = FitResult(input.termCount);
  NewtonRaphsonFit(input, result, &count);
  state.counters["iterations"] = static_cast<double>(count.iterations);
  state.counters["records"] = static_cast<double>(input.recordCount);
}

// 50,000 matched pairs, one binary and one continuous term.
void BM_ExtendedFitOfPairs(benchmark::State& state) {
  static const Strata strata = drawnStudy(50000, 2, 1, 2, true);
  runExtendedFit(state, strata);
}
BENCHMARK(BM_ExtendedFitOfPairs)->Unit(benchmark::kMillisecond);

// 300 risk sets of 40 records with 8 cases, three terms: C(40, 8) sets
// each, beyond enumeration.
void BM_ExtendedFitOfRiskSets(benchmark::State& state) {
  static const Strata strata = drawnStudy(300, 40, 8, 3, true);
  runExtendedFit(state, strata);
}
BENCHMARK(BM_ExtendedFitOfRiskSets)->Unit(benchmark::kMillisecond);

// One stratum of 10 records with 5 leading: 252 sets.
void BM_StratumOfTenWithFiveLeading(benchmark::State& state) {
  const auto p = static_cast<std::int32_t>(state.range(0));
  const Strata strata(1, 10, 5, p);
  std::array<double, kMaxTerms> beta{};
  for (std::int32_t j = 0; j < p; ++j) {
    beta.at(static_cast<std::size_t>(j)) = 0.1 * ((j % 5) - 2);
  }
  const StrataData data{.rows = strata.rows, .rowWidth = p, .termOrder = strata.termOrder};
  const StratumExtent stratum{5, 10, 0};
  for (auto _ : state) {
    // Cleared totals on the stack for every stratum, as a fit clears them.
    double logLikelihood = 0.0;
    std::array<double, kMaxTerms> score{};
    std::array<double, kMaxPackedEntries> information{};
    ConditionalLikelihood(std::span<const double>(beta).first(static_cast<std::size_t>(p)), {&stratum, 1}, data,
                          {logLikelihood, score, information});
    benchmark::DoNotOptimize(logLikelihood);
    benchmark::DoNotOptimize(score);
    benchmark::DoNotOptimize(information);
  }
  state.counters["sets/s"] = benchmark::Counter(252.0 * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StratumOfTenWithFiveLeading)->Arg(1)->Arg(5)->Arg(20);

// Whole fits from zero coefficients at the data store's capacity.
void BM_WholeFit(benchmark::State& state) {
  const auto strataCount = static_cast<std::int32_t>(state.range(0));
  const auto p = static_cast<std::int32_t>(state.range(1));
  const Strata strata(strataCount, 10, 5, p);
  const FitInput input = strata.input();
  FitResult result;
  for (auto _ : state) {
    result = FitResult(kMaxTerms);
    NewtonRaphsonFit(input, result);
    benchmark::DoNotOptimize(result);
  }
  if (result.status != FitStatus::Converged) {
    state.SkipWithError("the fit did not converge");
  }
  // Once more, counting its iterations.
  IterationCount count;
  result = FitResult(kMaxTerms);
  NewtonRaphsonFit(input, result, &count);
  state.counters["iterations"] = static_cast<double>(count.iterations);
  state.counters["records"] = static_cast<double>(input.recordCount);
}
BENCHMARK(BM_WholeFit)->Args({206, 1})->Args({28, 20})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pellucida
