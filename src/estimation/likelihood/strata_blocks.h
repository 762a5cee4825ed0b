// The sums over the strata shared among threads, under the extended limits
// and for data beyond the fixed ones. The strata are cut into blocks whose
// bounds depend on the data alone; each block's shares are added into
// totals of its own, and the blocks' totals into the fit's in block order.
// The result is therefore the same to the bit whatever the number of
// threads, one included, and on every run. Data the fixed limits hold keep
// the order of a single pass over the strata, and start no thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "estimation/fit_types.h"
#include "estimation/likelihood/likelihood_shell.h"
#include "estimation/likelihood/recursive_likelihood.h"
#include "estimation/likelihood/strata_sums.h"
#include "estimation/work_team.h"

namespace pellucida {

// A block ends with the stratum at which its records reach this many: about
// a hundred blocks in a study of 400,000 records, enough for the threads to
// share them evenly, and few enough that adding the blocks' totals costs
// nothing beside the blocks themselves.
inline constexpr std::int32_t kRecordsPerBlock = 4096;

// Whether the fit's data lie beyond what the fixed limits hold (more terms,
// strata or records in a stratum), under the extended limits.
bool beyondFixedLimits(const FitInput& input);

// The first stratum of each block, and after them the number of strata:
// consecutive strata until their records reach kRecordsPerBlock, the last
// block what is left. Empty without strata.
std::vector<std::int32_t> blockBounds(const FitInput& input);

// What a fit keeps for its sums over the strata, made once per fit.
class StrataBlocks {
 public:
  StrataBlocks();
  ~StrataBlocks();
  StrataBlocks(StrataBlocks&&) noexcept;
  StrataBlocks& operator=(StrataBlocks&&) noexcept;

  // What addAllStrata does, with the same arguments: in a single pass
  // within the fixed limits, else by blocks on input.limits.threads
  // threads.
  void addAllStrata(const FitInput& input, const StrataPlan& plan, std::span<const double> coefficients,
                    LikelihoodTotalsView totals, RecursionWorkspace& recursion, FitProgress* progress,
                    std::int32_t iteration);

  // The bytes that the sums over the strata of `input` take, with their
  // third moments or without: the totals of each block, and the
  // recursion's working space for its largest stratum beyond the
  // enumeration's reach, one for each thread that sums strata (the
  // caller's `recursion` when they are not shared).
  static std::uint64_t bytesFor(const FitInput& input, bool thirdMoments);

 private:
  void prepare(const FitInput& input, bool thirdMoments);
  LikelihoodTotalsView blockTotals(std::size_t block);

  bool prepared_ = false;
  std::vector<std::int32_t> bounds_;  // empty: a single pass
  std::size_t p_ = 0;
  std::size_t used_ = 0;    // the doubles of one block's totals
  std::size_t stride_ = 0;  // and from one block's to the next
  std::vector<double> totals_;  // per block: the log-likelihood, the score, the information, the third moments
  std::vector<RecursionWorkspace> recursions_;  // one per worker
  std::unique_ptr<WorkTeam> team_;
};

}  // namespace pellucida
