// The sums over the strata shared among threads, under the extended limits
// and for data beyond the fixed ones. The strata are cut into blocks whose
// bounds depend on the data alone; each block's shares are added into
// totals of its own, and the blocks' totals into the fit's in block order.
// The result is therefore the same to the bit whatever the number of
// threads, one included, and on every run. Data the fixed limits hold keep
// the order of a single pass over the strata, and start no thread.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "estimation/fit_types.h"
#include "estimation/likelihood/likelihood_shell.h"
#include "estimation/likelihood/recursive_likelihood.h"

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

// Worker threads started once and given numbered tasks again and again.
class WorkTeam {
 public:
  // Starts `workers` threads (at least one).
  explicit WorkTeam(std::int32_t workers);
  ~WorkTeam();
  WorkTeam(const WorkTeam&) = delete;
  WorkTeam& operator=(const WorkTeam&) = delete;

  std::int32_t workers() const { return static_cast<std::int32_t>(threads_.size()); }

  // Runs task(worker, index) for every index 0..count - 1, each once, on
  // the workers (worker from 0), and returns when all have ended. Meanwhile
  // the calling thread, and it alone, calls waiting(done) at least every
  // kWaitingEvery and once all have ended, done[index] != 0 for each task
  // ended.
  // An exception thrown by a task (memory not had, above all) stops the
  // tasks not yet begun, and the first by index is thrown again here once
  // every worker is done; so is one thrown by `waiting`, after those.
  using Task = std::function<void(std::int32_t worker, std::int32_t index)>;
  using Waiting = std::function<void(std::span<const std::uint8_t> done)>;
  void run(std::int32_t count, const Task& task, const Waiting& waiting);

  static constexpr std::int32_t kWaitingEveryMilliseconds = 100;

 private:
  struct Shared;
  void work(std::int32_t worker);

  std::unique_ptr<Shared> shared_;
  std::vector<std::thread> threads_;
};

// A team of `workers` threads, or none when the system has no thread to
// give: the calling thread then takes every task, with the same results.
std::unique_ptr<WorkTeam> startWorkTeam(std::int32_t workers);

// Runs task(input, index) for every index 0..count - 1, computations that
// depend on their index alone (the refits of the terms, one each): for data
// beyond the fixed limits on up to input.limits.threads threads, each given
// a copy of `input` whose fits sum their strata on one thread (the same
// bits as on many), else in turn on the calling thread with `input` itself.
// An exception of a task is thrown here.
void forEachIndependent(const FitInput& input, std::int32_t count,
                        const std::function<void(const FitInput&, std::int32_t)>& task);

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
