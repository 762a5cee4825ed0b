#include "estimation/likelihood/strata_blocks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "estimation/fit/newton_raphson_fit.h"

namespace pellucida {

bool beyondFixedLimits(const FitInput& input) {
  if (!input.limits.extended) return false;
  if (input.termCount > kMaxTerms || input.stratumCount > kMaxStrata) return true;
  for (std::int32_t i = 0; i < input.stratumCount; ++i) {
    const auto ii = static_cast<std::size_t>(i);
    if (static_cast<std::int64_t>(input.leadingCount[ii]) + input.trailingCount[ii] > kMaxStratumSize) return true;
  }
  return false;
}

std::vector<std::int32_t> blockBounds(const FitInput& input) {
  std::vector<std::int32_t> bounds;
  std::int64_t records = 0;
  for (std::int32_t i = 0; i < input.stratumCount; ++i) {
    const auto ii = static_cast<std::size_t>(i);
    if (records == 0) bounds.push_back(i);
    records += static_cast<std::int64_t>(input.leadingCount[ii]) + input.trailingCount[ii];
    if (records >= kRecordsPerBlock) records = 0;
  }
  if (!bounds.empty()) bounds.push_back(input.stratumCount);
  return bounds;
}

// What the workers and the calling thread share, under `lock`.
struct WorkTeam::Shared {
  std::mutex lock;
  std::condition_variable start;     // a run begins, or the team ends
  std::condition_variable progress;  // a task ended
  bool ending = false;
  std::uint64_t run = 0;  // counts the runs begun
  std::int32_t count = 0;
  const Task* task = nullptr;
  std::int32_t busy = 0;  // workers still taking tasks of this run
  std::vector<std::uint8_t> done;
  std::vector<std::exception_ptr> failures;
  std::atomic<std::int32_t> next{0};
  std::atomic<bool> failed{false};
};

WorkTeam::WorkTeam(std::int32_t workers) : shared_(std::make_unique<Shared>()) {
  const std::int32_t wanted = std::max(workers, 1);
  threads_.reserve(static_cast<std::size_t>(wanted));
  try {
    for (std::int32_t w = 0; w < wanted; ++w) threads_.emplace_back([this, w] { work(w); });
  } catch (...) {
    // A system that starts fewer threads than asked for: the blocks are
    // the same, and so is the result; those started end as the team does.
    if (threads_.empty()) throw;
  }
}

WorkTeam::~WorkTeam() {
  if (shared_ == nullptr) return;
  {
    const std::lock_guard<std::mutex> guard(shared_->lock);
    shared_->ending = true;
  }
  shared_->start.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  shared_.reset();
}

void WorkTeam::work(std::int32_t worker) {
  Shared& shared = *shared_;
  std::uint64_t seen = 0;
  for (;;) {
    std::unique_lock<std::mutex> guard(shared.lock);
    shared.start.wait(guard, [&] { return shared.ending || shared.run != seen; });
    if (shared.ending) return;
    seen = shared.run;
    const Task& task = *shared.task;
    const std::int32_t count = shared.count;
    guard.unlock();
    for (;;) {
      const std::int32_t index = shared.next.fetch_add(1);
      if (index >= count) break;
      std::exception_ptr failure;
      if (!shared.failed.load()) {
        try {
          task(worker, index);
        } catch (...) {
          failure = std::current_exception();
          shared.failed.store(true);
        }
      }
      guard.lock();
      shared.done[static_cast<std::size_t>(index)] = 1;
      shared.failures[static_cast<std::size_t>(index)] = failure;
      guard.unlock();
    }
    // The calling thread is woken when the run ends, and otherwise looks in
    // every kWaitingEveryMilliseconds: woken at the end of every task, it
    // took a processor from the workers a hundred times an evaluation, for
    // a notice that changes at most ten times a second.
    guard.lock();
    const bool last = --shared.busy == 0;
    guard.unlock();
    if (last) shared.progress.notify_one();
  }
}

void WorkTeam::run(std::int32_t count, const Task& task, const Waiting& waiting) {
  Shared& shared = *shared_;
  std::vector<std::uint8_t> seen(static_cast<std::size_t>(std::max(count, 0)));
  {
    const std::lock_guard<std::mutex> guard(shared.lock);
    shared.count = count;
    shared.task = &task;
    shared.done.assign(seen.size(), 0);
    shared.failures.assign(seen.size(), nullptr);
    shared.next.store(0);
    shared.failed.store(false);
    shared.busy = workers();
    ++shared.run;
  }
  shared.start.notify_all();
  // The workers hold `task` until the last of them is done, whatever
  // `waiting` throws.
  std::exception_ptr heard;
  std::unique_lock<std::mutex> guard(shared.lock);
  for (;;) {
    const bool over = shared.busy == 0;
    if (!over) shared.progress.wait_for(guard, std::chrono::milliseconds(kWaitingEveryMilliseconds));
    std::copy(shared.done.begin(), shared.done.end(), seen.begin());
    guard.unlock();
    if (heard == nullptr) {
      try {
        waiting(seen);
      } catch (...) {
        heard = std::current_exception();
        shared.failed.store(true);
      }
    }
    guard.lock();
    if (over) break;
  }
  shared.task = nullptr;
  for (const std::exception_ptr& failure : shared.failures) {
    if (failure) std::rethrow_exception(failure);
  }
  if (heard) std::rethrow_exception(heard);
}

std::unique_ptr<WorkTeam> startWorkTeam(std::int32_t workers) {
  try {
    return std::make_unique<WorkTeam>(workers);
  } catch (const std::system_error&) {
    return nullptr;
  }
}

void forEachIndependent(const FitInput& input, std::int32_t count,
                        const std::function<void(const FitInput&, std::int32_t)>& task) {
  const std::int32_t threads = beyondFixedLimits(input) ? std::min(input.limits.threads, count) : 1;
  const std::unique_ptr<WorkTeam> team = threads > 1 ? startWorkTeam(threads) : nullptr;
  if (team == nullptr) {
    for (std::int32_t index = 0; index < count; ++index) task(input, index);
    return;
  }
  FitInput single = input;
  single.limits.threads = 1;
  team->run(count, [&](std::int32_t, std::int32_t index) { task(single, index); },
            [](std::span<const std::uint8_t>) {});
}

namespace {

// Where a worker stands within a block's strata of many records.
struct WithinStratum {
  std::int32_t block = -1;
  std::int32_t stratum = 0;
  std::int32_t strataTotal = 0;
  std::int32_t records = 0;
  std::int32_t recordCount = 0;
};

// The last of them heard on any worker, for the calling thread to tell the
// fit's progress of.
struct WithinBlock {
  std::mutex lock;
  WithinStratum last;
};

class BlockProgress final : public FitProgress {
 public:
  BlockProgress(WithinBlock& within, std::int32_t block) : within_(within), block_(block) {}
  void iterated(const FitIteration&) override {}
  void workingWithin(std::int32_t, std::int32_t stratum, std::int32_t strataTotal, std::int32_t records,
                     std::int32_t recordCount) override {
    const std::lock_guard<std::mutex> guard(within_.lock);
    within_.last = {block_, stratum, strataTotal, records, recordCount};
  }

 private:
  WithinBlock& within_;
  std::int32_t block_;
};

}  // namespace

StrataBlocks::StrataBlocks() = default;
StrataBlocks::~StrataBlocks() = default;
StrataBlocks::StrataBlocks(StrataBlocks&&) noexcept = default;
StrataBlocks& StrataBlocks::operator=(StrataBlocks&&) noexcept = default;

void StrataBlocks::prepare(const FitInput& input, bool thirdMoments) {
  prepared_ = true;
  if (!beyondFixedLimits(input)) return;
  bounds_ = blockBounds(input);
  p_ = static_cast<std::size_t>(std::max(input.termCount, 0));
  used_ = 1 + p_ + PackedSymmetricMatrix::packedEntries(input.termCount) +
          (thirdMoments ? thirdMomentEntries(input.termCount) : 0);
  // Whole cache lines between two blocks' totals, so that threads adding
  // into neighbouring blocks never write to one line.
  constexpr std::size_t kLine = 64 / sizeof(double);
  stride_ = (used_ + kLine - 1) / kLine * kLine + kLine;
  totals_.assign((bounds_.size() - 1) * stride_, 0.0);
}

LikelihoodTotalsView StrataBlocks::blockTotals(std::size_t block) {
  double* const start = totals_.data() + block * stride_;
  const std::size_t packed = PackedSymmetricMatrix::packedEntries(static_cast<std::int32_t>(p_));
  return {*start, {start + 1, p_}, {start + 1 + p_, packed}, {start + 1 + p_ + packed, used_ - 1 - p_ - packed}};
}

void StrataBlocks::addAllStrata(const FitInput& input, const StrataPlan& plan, std::span<const double> coefficients,
                                LikelihoodTotalsView totals, RecursionWorkspace& recursion, FitProgress* progress,
                                std::int32_t iteration) {
  if (!prepared_) prepare(input, !totals.thirdMoments.empty());
  if (bounds_.size() < 2) {
    pellucida::addAllStrata(input, plan, coefficients, totals, recursion, progress, iteration);
    return;
  }
  const auto blocks = static_cast<std::int32_t>(bounds_.size() - 1);
  std::fill(totals_.begin(), totals_.end(), 0.0);
  const std::int32_t threads = std::min(input.limits.threads, blocks);
  if (threads > 1 && team_ == nullptr) team_ = startWorkTeam(threads);
  if (team_ == nullptr) {
    for (std::int32_t b = 0; b < blocks; ++b) {
      const auto bb = static_cast<std::size_t>(b);
      addStrata(input, plan, coefficients, bounds_[bb], bounds_[bb + 1], blockTotals(bb), recursion, progress,
                iteration);
    }
  } else {
    if (recursions_.size() < static_cast<std::size_t>(team_->workers())) {
      recursions_.resize(static_cast<std::size_t>(team_->workers()));
    }
    WithinBlock within;
    const WorkTeam::Task task = [&](std::int32_t worker, std::int32_t b) {
      const auto bb = static_cast<std::size_t>(b);
      BlockProgress relay(within, b);
      addStrata(input, plan, coefficients, bounds_[bb], bounds_[bb + 1], blockTotals(bb),
                recursions_[static_cast<std::size_t>(worker)], progress != nullptr ? &relay : nullptr, iteration);
    };
    // The progress hears of the blocks ended in their order, and of the
    // records taken in within the first not ended.
    std::size_t reported = 0;
    const WorkTeam::Waiting waiting = [&](std::span<const std::uint8_t> done) {
      if (progress == nullptr) return;
      std::size_t ended = reported;
      while (ended < done.size() && done[ended] != 0) ++ended;
      if (ended > reported) {
        reported = ended;
        progress->working(iteration, bounds_[ended], input.stratumCount);
      }
      if (ended == done.size()) return;
      WithinStratum now;
      {
        const std::lock_guard<std::mutex> guard(within.lock);
        now = within.last;
      }
      if (now.block == static_cast<std::int32_t>(ended)) {
        progress->workingWithin(iteration, now.stratum, now.strataTotal, now.records, now.recordCount);
      }
    };
    team_->run(blocks, task, waiting);
  }
  // The blocks' totals into the fit's, in block order.
  const std::int32_t p = input.termCount;
  const std::size_t packed = PackedSymmetricMatrix::packedEntries(p);
  totals.logLikelihood = 0.0;
  std::fill_n(totals.score.begin(), p, 0.0);
  std::fill_n(totals.information.begin(), packed, 0.0);
  std::fill(totals.thirdMoments.begin(), totals.thirdMoments.end(), 0.0);
  for (std::size_t b = 0; b + 1 < bounds_.size(); ++b) {
    const LikelihoodTotalsView block = blockTotals(b);
    totals.logLikelihood = totals.logLikelihood + block.logLikelihood;
    for (std::size_t j = 0; j < p_; ++j) totals.score[j] = totals.score[j] + block.score[j];
    for (std::size_t e = 0; e < packed; ++e) totals.information[e] = totals.information[e] + block.information[e];
    for (std::size_t e = 0; e < totals.thirdMoments.size(); ++e) {
      totals.thirdMoments[e] = totals.thirdMoments[e] + block.thirdMoments[e];
    }
  }
}

}  // namespace pellucida
