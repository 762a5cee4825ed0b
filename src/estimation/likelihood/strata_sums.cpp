#include "estimation/likelihood/strata_sums.h"

#include <algorithm>
#include <array>

#include "estimation/likelihood/enumerated_likelihood.h"

namespace pellucida {

namespace {

// The fit's progress told of the records taken in within a stratum, the
// stratum counted among all of the fit's.
class WithinStrata final : public RecordsProgress {
 public:
  WithinStrata(FitProgress* progress, std::int32_t iteration, std::int32_t strataTotal)
      : progress_(progress), iteration_(iteration), strataTotal_(strataTotal) {}
  void taken(std::int32_t stratum, std::int32_t records, std::int32_t recordCount) override {
    progress_->workingWithin(iteration_, runStart + stratum + 1, strataTotal_, records, recordCount);
  }
  std::int32_t runStart = 0;  // the index of the run's first stratum among all

 private:
  FitProgress* progress_;
  std::int32_t iteration_;
  std::int32_t strataTotal_;
};

}  // namespace

void addAllStrata(const FitInput& input, const StrataPlan& plan, std::span<const double> coefficients,
                  LikelihoodTotalsView totals, RecursionWorkspace& recursion, FitProgress* progress,
                  std::int32_t iteration) {
  const std::int32_t p = input.termCount;
  totals.logLikelihood = 0.0;
  std::fill_n(totals.score.begin(), p, 0.0);
  std::fill_n(totals.information.begin(), PackedSymmetricMatrix::packedEntries(p), 0.0);
  std::fill(totals.thirdMoments.begin(), totals.thirdMoments.end(), 0.0);
  addStrata(input, plan, coefficients, 0, input.stratumCount, totals, recursion, progress, iteration);
}

void addStrata(const FitInput& input, const StrataPlan& plan, std::span<const double> coefficients,
               std::int32_t first, std::int32_t last, LikelihoodTotalsView totals, RecursionWorkspace& recursion,
               FitProgress* progress, std::int32_t iteration) {
  const std::span<const std::int32_t> starts = plan.starts;
  const std::int32_t p = input.termCount;
  const StrataData& data = input;
  const std::span<const double> beta = coefficients.first(static_cast<std::size_t>(p));
  const auto extent = [&](std::int32_t i) {
    const auto ii = static_cast<std::size_t>(i);
    const std::int32_t leading = input.leadingCount[ii];
    return StratumExtent{leading, leading + input.trailingCount[ii], starts[ii]};
  };
  // Runs of strata go to the enumeration (within its reach) or to the
  // recursion (beyond) together, so that strata of one shape can be taken
  // side by side; a run ends where the other computation takes over, and a
  // run of the recursion once it holds enough records that the progress
  // should be told. Within a run the recursion tells it every
  // kRecordsBetweenReports records of a stratum.
  std::array<StratumExtent, 64> run;
  std::size_t runLength = 0;
  std::int64_t runRecords = 0;
  bool recursive = false;
  WithinStrata within(progress, iteration, input.stratumCount);
  const auto flush = [&](std::int32_t done) {
    const std::span<const StratumExtent> strata(run.data(), runLength);
    if (recursive) {
      within.runStart = done - static_cast<std::int32_t>(runLength);
      RecursiveLikelihood(beta, strata, data, recursion, totals, progress != nullptr ? &within : nullptr);
      if (progress != nullptr && runLength > 0) progress->working(iteration, done, input.stratumCount);
    } else {
      const std::size_t runStart = static_cast<std::size_t>(done) - runLength;
      ConditionalLikelihood(beta, strata, data, totals,
                            plan.findings.empty() ? plan.findings : plan.findings.subspan(runStart, runLength));
      if (!totals.thirdMoments.empty()) ConditionalThirdMoments(beta, strata, data, totals.thirdMoments);
    }
    runLength = 0;
    runRecords = 0;
  };
  for (std::int32_t i = first; i < last; ++i) {
    if (progress != nullptr && i % 4096 == 0 && i > first) {
      progress->working(iteration, i - static_cast<std::int32_t>(runLength), input.stratumCount);
    }
    const StratumExtent stratum = extent(i);
    const bool beyond = stratum.recordCount > kMaxStratumSize;
    if (beyond != recursive || runLength == run.size()) {
      flush(i);
      recursive = beyond;
    }
    run[runLength++] = stratum;
    runRecords += stratum.recordCount;
    if (recursive && runRecords >= kRecordsBetweenReports) {
      flush(i + 1);
    }
  }
  flush(last);
}

}  // namespace pellucida
