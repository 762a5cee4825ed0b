/*
 * Splits the strata into blocks by record count. When the data exceed the fixed limits under the
 * extended ones, it sums each block into its own slot of one flat buffer, on a work team when more
 * than one thread is allowed, then adds the slots into the caller's totals in block order.
 * Otherwise the whole pass goes to the free addAllStrata. prepare runs once, on the first
 * addAllStrata call, and fixes the bounds, stride and buffer; bytesFor computes the same layout's
 * size without building it. Workers report progress through a mutex-guarded latest position, which
 * the waiting callback reads on the calling thread.
 */
#include "estimation/likelihood/strata_blocks.h"

#include <algorithm>
#include <mutex>

namespace pellucida {

bool beyondFixedLimits(const FitInput& input) {
  if (!input.limits.extended) return false;
  // Too many terms or strata settles it at once, without looking at the size of any stratum.
  if (input.termCount > kMaxTerms || input.stratumCount > kMaxStrata) return true;
  for (std::int32_t i = 0; i < input.stratumCount; ++i) {
    const auto ii = static_cast<std::size_t>(i);
    // Widened to 64 bits so that two large counts cannot overflow before the comparison.
    if (static_cast<std::int64_t>(input.leadingCount[ii]) + input.trailingCount[ii] > kMaxStratumSize) return true;
  }
  return false;
}

std::vector<std::int32_t> blockBounds(const FitInput& input) {
  std::vector<std::int32_t> bounds;
  std::int64_t records = 0;
  for (std::int32_t i = 0; i < input.stratumCount; ++i) {
    const auto ii = static_cast<std::size_t>(i);
    // A block starts wherever the running count was reset, and stratum 0 always starts one.
    if (records == 0) bounds.push_back(i);
    records += static_cast<std::int64_t>(input.leadingCount[ii]) + input.trailingCount[ii];
    // Example: with strata of 3000 records, block 0 holds strata 0 and 1 (6000 records), and block
    // 1 starts at stratum 2. A single stratum of 4096 or more records forms a block alone.
    if (records >= kRecordsPerBlock) records = 0;
  }
  // The closing entry lets block b span bounds[b] to bounds[b + 1] - 1.
  if (!bounds.empty()) bounds.push_back(input.stratumCount);
  return bounds;
}

namespace {

// Where a worker stands within a block's strata of many records.
struct WithinStratum {
  // -1 matches no block index, so nothing is relayed before a worker first reports.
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
  // The iteration is dropped here; the waiting callback passes its own.
  void workingWithin(std::int32_t, std::int32_t stratum, std::int32_t strataTotal, std::int32_t records,
                     std::int32_t recordCount) override {
    const std::lock_guard<std::mutex> guard(within_.lock);
    // Overwrites any earlier report, so only the most recent position from any worker survives.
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

namespace {

// The doubles of one block's totals: the log-likelihood, the score, the
// information and, when asked for, the third moments.
std::size_t blockTotalsUsed(std::int32_t p, bool thirdMoments) {
  // One log-likelihood, p score entries, the packed information and, optionally, the third
  // moments; a negative p counts as 0.
  return 1 + static_cast<std::size_t>(std::max(p, 0)) + PackedSymmetricMatrix::packedEntries(p) +
         (thirdMoments ? thirdMomentEntries(p) : 0);
}

// And from one block's totals to the next: whole cache lines between them,
// so that threads adding into neighbouring blocks never write to one line.
std::size_t blockTotalsStride(std::size_t used) {
  constexpr std::size_t kLine = 64 / sizeof(double);
  // Example: 12 doubles used with 8 per line round up to 16, plus one line, giving 24.
  return (used + kLine - 1) / kLine * kLine + kLine;
}

// The threads that sum the blocks of `blocks` blocks: a team of them when
// more than one.
std::int32_t summingThreads(const FitInput& input, std::int32_t blocks) {
  // At most 1 means the blocks are summed on the calling thread.
  return std::min(input.limits.threads, blocks);
}

}  // namespace

void StrataBlocks::prepare(const FitInput& input, bool thirdMoments) {
  // Set before the early return, so that data within the fixed limits keep bounds_ empty and take
  // the single pass on every call.
  prepared_ = true;
  if (!beyondFixedLimits(input)) return;
  bounds_ = blockBounds(input);
  p_ = static_cast<std::size_t>(std::max(input.termCount, 0));
  used_ = blockTotalsUsed(input.termCount, thirdMoments);
  stride_ = blockTotalsStride(used_);
  totals_.assign((bounds_.size() - 1) * stride_, 0.0);
}

std::uint64_t StrataBlocks::bytesFor(const FitInput& input, bool thirdMoments) {
  std::int32_t largestSmallerGroup = 0;
  for (std::int32_t i = 0; i < input.stratumCount; ++i) {
    const auto ii = static_cast<std::size_t>(i);
    const std::int32_t leading = input.leadingCount[ii];
    const std::int32_t trailing = input.trailingCount[ii];
    if (static_cast<std::int64_t>(leading) + trailing > kMaxStratumSize) {
      // Only strata beyond kMaxStratumSize reach the recursion, and its workspace is sized by the
      // largest smaller group among them.
      largestSmallerGroup = std::max(largestSmallerGroup, std::min(leading, trailing));
    }
  }
  const std::uint64_t recursion =
      largestSmallerGroup == 0 ? 0 : RecursionWorkspace::bytesFor(largestSmallerGroup, input.termCount, thirdMoments);
  // Within the fixed limits, only the caller's workspace is needed.
  if (!beyondFixedLimits(input)) return recursion;
  const std::vector<std::int32_t> bounds = blockBounds(input);
  const auto blocks = static_cast<std::int32_t>(bounds.size()) - 1;
  const std::int32_t threads = summingThreads(input, blocks);
  const std::uint64_t totals = static_cast<std::uint64_t>(std::max(blocks, 0)) *
                               blockTotalsStride(blockTotalsUsed(input.termCount, thirdMoments)) * sizeof(double);
  // One recursion workspace per summing thread, plus every block's slot, plus the bounds vector.
  return recursion * static_cast<std::uint64_t>(std::max(threads, 1)) + totals +
         bounds.size() * sizeof(std::int32_t);
}

LikelihoodTotalsView StrataBlocks::blockTotals(std::size_t block) {
  double* const start = totals_.data() + block * stride_;
  const std::size_t packed = PackedSymmetricMatrix::packedEntries(static_cast<std::int32_t>(p_));
  // The slot's doubles in order; whatever of used_ follows the information is the third moments,
  // empty when they were not asked for. The padding past used_ is never touched.
  return {*start, {start + 1, p_}, {start + 1 + p_, packed}, {start + 1 + p_ + packed, used_ - 1 - p_ - packed}};
}

void StrataBlocks::addAllStrata(const FitInput& input, const StrataPlan& plan, std::span<const double> coefficients,
                                LikelihoodTotalsView totals, RecursionWorkspace& recursion, FitProgress* progress,
                                std::int32_t iteration) {
  // The choice of third moments comes from the caller's view on the first call and holds for later
  // ones.
  if (!prepared_) prepare(input, !totals.thirdMoments.empty());
  if (bounds_.size() < 2) {
    pellucida::addAllStrata(input, plan, coefficients, totals, recursion, progress, iteration);
    return;
  }
  const auto blocks = static_cast<std::int32_t>(bounds_.size() - 1);
  // addStrata adds into a block's totals without clearing them, so every slot is zeroed each call.
  std::fill(totals_.begin(), totals_.end(), 0.0);
  const std::int32_t threads = summingThreads(input, blocks);
  // The team is started once and kept for later iterations.
  if (threads > 1 && team_ == nullptr) team_ = startWorkTeam(threads);
  if (team_ == nullptr) {
    for (std::int32_t b = 0; b < blocks; ++b) {
      const auto bb = static_cast<std::size_t>(b);
      addStrata(input, plan, coefficients, bounds_[bb], bounds_[bb + 1], blockTotals(bb), recursion, progress,
                iteration);
    }
  } else {
    // Each worker gets its own workspace, so blocks running at the same time never share one.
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
        // bounds_[ended] counts the strata in the finished prefix of blocks, and equals
        // stratumCount once all are done.
        progress->working(iteration, bounds_[ended], input.stratumCount);
      }
      if (ended == done.size()) return;
      WithinStratum now;
      {
        const std::lock_guard<std::mutex> guard(within.lock);
        now = within.last;
      }
      // Only a report from the first unfinished block is passed on, so the position told never
      // runs ahead of the blocks ended.
      if (now.block == static_cast<std::int32_t>(ended)) {
        progress->workingWithin(iteration, now.stratum, now.strataTotal, now.records, now.recordCount);
      }
    };
    team_->run(blocks, task, waiting);
  }
  // The blocks' totals into the fit's, in block order.
  const std::int32_t p = input.termCount;
  const std::size_t packed = PackedSymmetricMatrix::packedEntries(p);
  // The caller's totals are replaced by the blocks' sum, not added to.
  totals.logLikelihood = 0.0;
  std::fill_n(totals.score.begin(), p, 0.0);
  std::fill_n(totals.information.begin(), packed, 0.0);
  std::fill(totals.thirdMoments.begin(), totals.thirdMoments.end(), 0.0);
  // Adding in fixed block order, whichever thread ended first, keeps the result the same to the
  // bit.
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
