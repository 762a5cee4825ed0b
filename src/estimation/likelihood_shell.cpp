#include "estimation/likelihood_shell.h"

#include <algorithm>
#include <cstdlib>

#include "estimation/conditional_likelihood.h"
#include "estimation/newton_raphson_fit.h"
#include "estimation/recursive_likelihood.h"

namespace pellucida {

namespace shell {

bool checkModel(std::int32_t p, const TermRows& data, const LikelihoodTotalsView& totals) {
  const auto packedEntries = static_cast<std::size_t>(p) * static_cast<std::size_t>(p + 1) / 2;
  if (p < 0 || p > kMaxExtendedTerms || data.rowWidth < 0 || data.termOrder.size() < static_cast<std::size_t>(p) ||
      totals.score.size() < static_cast<std::size_t>(p) || totals.information.size() < packedEntries) {
    std::abort();  // the fit validates its input before any stratum is visited
  }
  bool inOrder = data.rowWidth == p;
  for (std::int32_t j = 0; j < p; ++j) {
    const std::int32_t position = data.termOrder[static_cast<std::size_t>(j)];
    if (position < 1 || position > data.rowWidth) {
      std::abort();
    }
    inOrder = inOrder && position == j + 1;
  }
  return inOrder;
}

void checkStrata(std::span<const StratumExtent> strata, const TermRows& data, std::int32_t mostRecords) {
  for (const StratumExtent& stratum : strata) {
    const std::int32_t n = stratum.recordCount;
    const std::int32_t m = stratum.leadingCount;
    if (m < 0 || n < m || n > mostRecords || stratum.first < 0 ||
        (static_cast<std::size_t>(stratum.first) + static_cast<std::size_t>(n)) *
                static_cast<std::size_t>(data.rowWidth) >
            data.rows.size()) {
      std::abort();  // the fit validates its input before any stratum is visited
    }
  }
}

}  // namespace shell

void addAllStrata(const FitInput& input, std::span<const std::int32_t> starts, std::span<const double> coefficients,
                  LikelihoodTotalsView totals, RecursionWorkspace& recursion, FitProgress* progress,
                  std::int32_t iteration) {
  const std::int32_t p = input.termCount;
  const TermRows data{input.rows, p, input.termOrder};
  const std::span<const double> beta = coefficients.first(static_cast<std::size_t>(p));
  totals.logLikelihood = 0.0;
  std::fill_n(totals.score.begin(), p, 0.0);
  std::fill_n(totals.information.begin(), static_cast<std::size_t>(p) * static_cast<std::size_t>(p + 1) / 2, 0.0);
  const auto extent = [&](std::int32_t i) {
    const auto ii = static_cast<std::size_t>(i);
    const std::int32_t leading = input.leadingCount[ii];
    return StratumExtent{leading, leading + input.trailingCount[ii], starts[ii]};
  };
  // Runs of strata go to the enumeration (within its reach) or to the
  // recursion (beyond) together, so that strata of one shape can be taken
  // side by side; a run ends where the other computation takes over, and a
  // run of the recursion once it holds enough records that the progress
  // should be told.
  constexpr std::int64_t kRecordsBetweenReports = 4096;
  std::array<StratumExtent, 64> run;
  std::size_t runLength = 0;
  std::int64_t runRecords = 0;
  bool recursive = false;
  const auto flush = [&](std::int32_t done) {
    const std::span<const StratumExtent> strata(run.data(), runLength);
    if (recursive) {
      RecursiveLikelihood(beta, strata, data, recursion, totals);
      if (progress != nullptr && runLength > 0) progress->working(iteration, done, input.stratumCount);
    } else {
      ConditionalLikelihood(beta, strata, data, totals);
    }
    runLength = 0;
    runRecords = 0;
  };
  for (std::int32_t i = 0; i < input.stratumCount; ++i) {
    if (progress != nullptr && i % 4096 == 0 && i > 0) {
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
  flush(input.stratumCount);
}

}  // namespace pellucida
