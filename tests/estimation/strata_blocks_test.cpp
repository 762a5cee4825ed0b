// The sums over the strata shared among threads: beyond the fixed limits
// the same bits for any number of threads, within them the single pass of
// the default mode, and a task's exception carried to the calling thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <new>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "estimation/fit/likelihood_ratio_tests.h"
#include "estimation/likelihood/strata_sums.h"
#include "estimation/fit/newton_raphson_fit.h"
#include "estimation/likelihood/recursive_likelihood.h"
#include "estimation/matched_data.h"
#include "estimation/likelihood/strata_blocks.h"
#include "estimation/work_team.h"

namespace pellucida {
namespace {

using testing_support::MatchedData;
using testing_support::Records;

// Values from a fixed generator, the same on every system: whole
// hundredths in [-2, 2).
class Values {
 public:
  explicit Values(std::uint32_t seed) : engine_(seed) {}
  double next() { return static_cast<double>(static_cast<std::int32_t>(engine_() % 400U) - 200) / 100.0; }
  bool chance(std::uint32_t percent) { return engine_() % 100U < percent; }

 private:
  std::mt19937 engine_;
};

// `strata` sets of `cases` cases and `controls` controls, `terms`
// continuous terms, the cases' values shifted so that the fit has
// something to find; with `product` a last term x1 * x2.
MatchedData studyOf(std::int32_t strata, std::int32_t cases, std::int32_t controls, std::int32_t terms,
                    bool product, std::uint32_t seed) {
  Values values(seed);
  MatchedData data;
  for (std::int32_t s = 0; s < strata; ++s) {
    Records records;
    for (std::int32_t r = 0; r < cases + controls; ++r) {
      std::vector<double> row;
      for (std::int32_t j = 0; j < terms; ++j) row.push_back(values.next() + (r < cases ? 0.3 * (j % 3) : 0.0));
      if (product) row.push_back(row[0] * row[1]);
      records.push_back(row);
    }
    data.addStratum(cases, records);
  }
  return data;
}

// Pairs whose single exposure (0 or 1) is rare among the controls, and a
// continuous term: what Firth's penalty is for.
MatchedData rareExposurePairs(std::int32_t pairs, std::uint32_t seed) {
  Values values(seed);
  MatchedData data;
  for (std::int32_t s = 0; s < pairs; ++s) {
    const double caseExposed = values.chance(8) ? 1.0 : 0.0;
    const double controlExposed = values.chance(3) ? 1.0 : 0.0;
    data.addStratum(1, {{caseExposed, values.next() + 0.2}, {controlExposed, values.next()}});
  }
  return data;
}

// Sets of 2 to 25 records in turn, so that blocks hold strata of both
// computations (the visit of the sets up to ten records, the recursion
// beyond) in runs of one shape and of several.
MatchedData mixedShapes(std::int32_t strata, std::uint32_t seed) {
  Values values(seed);
  MatchedData data;
  for (std::int32_t s = 0; s < strata; ++s) {
    const std::int32_t n = 2 + (s / 3) % 24;
    const std::int32_t cases = 1 + s % (n / 2);
    Records records;
    for (std::int32_t r = 0; r < n; ++r) {
      records.push_back({values.next() + (r < cases ? 0.4 : 0.0), values.next(), values.next()});
    }
    data.addStratum(cases, records);
  }
  return data;
}

std::uint64_t bits(double value) { return std::bit_cast<std::uint64_t>(value); }

// Everything a fit finds, as bits.
std::vector<std::uint64_t> bitsOf(const FitResult& result) {
  std::vector<std::uint64_t> all = {bits(result.lrStatistic),        bits(result.scoreStatistic),
                                    bits(result.logLikelihoodStart), bits(result.logLikelihood),
                                    static_cast<std::uint64_t>(result.status),
                                    static_cast<std::uint64_t>(result.iterations),
                                    static_cast<std::uint64_t>(result.halvings)};
  for (const double b : result.coefficients) all.push_back(bits(b));
  for (const double c : result.covariance.entries) all.push_back(bits(c));
  return all;
}

FitResult fitWith(MatchedData& data, std::int32_t threads, Penalty penalty = Penalty::None) {
  FitInput input = data.input(1e-8, extendedLimits(1ULL << 30, threads));
  input.options.halveSteps = true;
  input.options.penalty = penalty;
  FitResult result(input.termCount);
  NewtonRaphsonFit(input, result);
  return result;
}

struct Shape {
  const char* name;
  MatchedData data;
  Penalty penalty;
};

TEST(StrataBlocks, EveryNumberOfThreadsFitsDataBeyondTheFixedLimitsToTheSameBits) {
  Shape shapes[] = {
      {"20000 pairs", studyOf(20000, 1, 1, 2, false, 11), Penalty::None},
      {"700 sets of 40 with 8 cases", studyOf(700, 8, 32, 3, false, 12), Penalty::None},
      {"4000 sets of 1:4 with a product term", studyOf(4000, 1, 4, 2, true, 13), Penalty::None},
      {"12000 pairs under Firth's penalty", rareExposurePairs(12000, 14), Penalty::Firth},
      {"sets of 40 under Firth's penalty", studyOf(300, 8, 32, 2, false, 15), Penalty::Firth},
      {"2500 strata of mixed shapes", mixedShapes(2500, 16), Penalty::None},
      {"25 terms in 100 sets of 1:3", studyOf(100, 1, 3, 25, false, 17), Penalty::None},
  };
  for (Shape& shape : shapes) {
    const FitResult one = fitWith(shape.data, 1, shape.penalty);
    EXPECT_EQ(one.status, FitStatus::Converged) << shape.name;
    EXPECT_GT(one.iterations, 2) << shape.name;
    for (const std::int32_t threads : {2, 7}) {
      EXPECT_EQ(bitsOf(fitWith(shape.data, threads, shape.penalty)), bitsOf(one)) << shape.name << ", " << threads;
    }
  }
}

// The totals at one point: by the blocks, and by a single pass.
struct BothSums {
  double blockedLogLikelihood = 0.0;
  double singleLogLikelihood = 0.0;
  std::vector<double> blocked;  // the score, the information, the third moments
  std::vector<double> single;
};

BothSums sumsOf(const FitInput& input, std::span<const double> beta, std::int32_t threads) {
  const auto p = static_cast<std::size_t>(input.termCount);
  const std::size_t packed = p * (p + 1) / 2;
  const std::size_t third = thirdMomentEntries(input.termCount);
  std::vector<std::int32_t> starts;
  std::int32_t next = 0;
  for (std::size_t i = 0; i < input.leadingCount.size(); ++i) {
    starts.push_back(next);
    next += input.leadingCount[i] + input.trailingCount[i];
  }
  const StrataPlan plan{starts, {}};
  FitInput threaded = input;
  threaded.limits.threads = threads;
  BothSums sums;
  sums.blocked.assign(p + packed + third, 0.0);
  sums.single.assign(p + packed + third, 0.0);
  const auto view = [&](double& logLikelihood, std::vector<double>& all) {
    return LikelihoodTotalsView{logLikelihood, std::span<double>(all).first(p),
                                std::span<double>(all).subspan(p, packed), std::span<double>(all).subspan(p + packed)};
  };
  RecursionWorkspace recursion;
  StrataBlocks blocks;
  blocks.addAllStrata(threaded, plan, beta, view(sums.blockedLogLikelihood, sums.blocked), recursion, nullptr, 1);
  addAllStrata(input, plan, beta, view(sums.singleLogLikelihood, sums.single), recursion);
  return sums;
}

TEST(StrataBlocks, TheBlocksAddUpToTheSinglePassBeyondTheLimitsAndAreItWithin) {
  MatchedData beyond = mixedShapes(2500, 21);
  const FitInput wide = beyond.input(1e-8, extendedLimits(1ULL << 30));
  ASSERT_TRUE(beyondFixedLimits(wide));
  const std::vector<double> beta = {0.3, -0.2, 0.1};
  const BothSums apart = sumsOf(wide, beta, 3);
  EXPECT_NEAR(apart.blockedLogLikelihood, apart.singleLogLikelihood, 1e-10 * std::abs(apart.singleLogLikelihood));
  for (std::size_t e = 0; e < apart.single.size(); ++e) {
    EXPECT_NEAR(apart.blocked[e], apart.single[e], 1e-10 * (1.0 + std::abs(apart.single[e]))) << e;
  }

  // Data the default mode could fit: the single pass, to the bit, whatever
  // the threads and the limits.
  MatchedData within = studyOf(500, 3, 7, 20, false, 23);
  const FitInput input = within.input(1e-8, extendedLimits(1ULL << 30));
  ASSERT_FALSE(beyondFixedLimits(input));
  const std::vector<double> point(20, 0.05);
  const BothSums same = sumsOf(input, point, 7);
  EXPECT_EQ(bits(same.blockedLogLikelihood), bits(same.singleLogLikelihood));
  for (std::size_t e = 0; e < same.single.size(); ++e) EXPECT_EQ(bits(same.blocked[e]), bits(same.single[e])) << e;
}

TEST(StrataBlocks, WhatLiesBeyondTheFixedLimitsAndWhereBlocksEnd) {
  const struct {
    const char* name;
    MatchedData data;
    bool extended;
    bool beyond;
  } kCases[] = {
      {"500 sets of 10, 20 terms", studyOf(500, 2, 8, 20, false, 1), true, false},
      {"501 pairs", studyOf(501, 1, 1, 1, false, 2), true, true},
      {"a set of 11", studyOf(1, 1, 10, 1, false, 3), true, true},
      {"21 terms", studyOf(2, 1, 1, 21, false, 4), true, true},
      {"501 pairs without --extended", studyOf(501, 1, 1, 1, false, 5), false, false},
  };
  for (const auto& c : kCases) {
    MatchedData data = c.data;
    const FitInput input = data.input(1e-8, c.extended ? extendedLimits(1ULL << 30, 4) : kFixedLimits);
    EXPECT_EQ(beyondFixedLimits(input), c.beyond) << c.name;
  }
  // 4096 records end a block at the stratum that reaches them.
  MatchedData pairs = studyOf(4097, 1, 1, 1, false, 6);
  MatchedData sets = studyOf(4, 1000, 1500, 1, false, 7);
  EXPECT_EQ(blockBounds(pairs.input(1e-8)), (std::vector<std::int32_t>{0, 2048, 4096, 4097}));
  EXPECT_EQ(blockBounds(sets.input(1e-8)), (std::vector<std::int32_t>{0, 2, 4}));
}

TEST(WorkTeam, EveryTaskRunsOnceAndOnlyTheCallingThreadHearsOfThem) {
  WorkTeam team(3);
  ASSERT_EQ(team.workers(), 3);
  const std::thread::id caller = std::this_thread::get_id();
  for (int round = 0; round < 3; ++round) {
    std::vector<std::atomic<int>> runs(50);
    std::mutex lock;
    std::set<std::int32_t> workers;
    bool heardElsewhere = false;
    std::size_t lastDone = 0;
    team.run(
        50,
        [&](std::int32_t worker, std::int32_t index) {
          runs[static_cast<std::size_t>(index)].fetch_add(1);
          const std::lock_guard<std::mutex> guard(lock);
          workers.insert(worker);
        },
        [&](std::span<const std::uint8_t> done) {
          heardElsewhere = heardElsewhere || std::this_thread::get_id() != caller;
          lastDone = static_cast<std::size_t>(std::count(done.begin(), done.end(), 1));
        });
    for (const std::atomic<int>& count : runs) EXPECT_EQ(count.load(), 1);
    EXPECT_FALSE(heardElsewhere);
    EXPECT_EQ(lastDone, 50U);
    for (const std::int32_t worker : workers) EXPECT_TRUE(worker >= 0 && worker < 3) << worker;
  }
}

TEST(WorkTeam, AWorkersExceptionIsThrownOnTheCallingThreadAndTheTeamGoesOn) {
  WorkTeam team(2);
  std::atomic<int> ran{0};
  const auto failing = [&](std::int32_t, std::int32_t index) {
    ran.fetch_add(1);
    if (index == 7) throw std::bad_alloc();
    if (index == 9) throw std::runtime_error("later");
  };
  const auto quiet = [](std::span<const std::uint8_t>) {};
  EXPECT_THROW(team.run(400, failing, quiet), std::bad_alloc);
  // The tasks not yet begun were not run.
  EXPECT_LT(ran.load(), 400);
  // One thrown while the calling thread hears of the tasks comes after
  // every worker is done with them.
  std::atomic<int> busy{0};
  const auto slow = [&](std::int32_t, std::int32_t) {
    busy.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    busy.fetch_sub(1);
  };
  EXPECT_THROW(team.run(40, slow, [](std::span<const std::uint8_t>) { throw std::runtime_error("heard"); }),
               std::runtime_error);
  EXPECT_EQ(busy.load(), 0);
  std::atomic<int> after{0};
  team.run(20, [&](std::int32_t, std::int32_t) { after.fetch_add(1); }, quiet);
  EXPECT_EQ(after.load(), 20);
}

TEST(StrataBlocks, TheTermsRefittedOnThreadsGiveTheSameBitsAsInTurn) {
  // Sets of 20, and 1:4 sets with a product term, beyond the fixed limits.
  MatchedData studies[] = {studyOf(1200, 1, 4, 3, true, 41), studyOf(600, 2, 18, 3, false, 42)};
  for (MatchedData& study : studies) {
    const FitResult fitted = fitWith(study, 1, Penalty::Firth);
    ASSERT_EQ(fitted.status, FitStatus::Converged);
    std::vector<std::vector<std::uint64_t>> found;
    for (const std::int32_t threads : {1, 3, 7}) {
      FitInput input = study.input(1e-8, extendedLimits(1ULL << 30, threads));
      input.options.halveSteps = true;
      input.options.penalty = Penalty::Firth;
      std::vector<std::uint64_t> all;
      for (const TermTest& test : testTerms(input, fitted)) {
        all.insert(all.end(), {bits(test.statistic), static_cast<std::uint64_t>(test.status)});
      }
      for (const ProfileInterval& interval : profileLimits(input, fitted, 95.0)) {
        all.insert(all.end(), {bits(interval.lower.value), bits(interval.upper.value),
                               static_cast<std::uint64_t>(interval.lower.status),
                               static_cast<std::uint64_t>(interval.upper.status)});
      }
      found.push_back(all);
    }
    EXPECT_EQ(found[0].size(), static_cast<std::size_t>(study.termCount) * (2 + 4));
    EXPECT_EQ(found[1], found[0]);
    EXPECT_EQ(found[2], found[0]);
  }
}

#if defined(__linux__)
std::int32_t threadsOfThisProcess() {
  std::int32_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// The most threads the process ran beside those it ran before, while a fit
// told of its iterations (a sanitizer may run threads of its own).
class ThreadsSeen final : public FitProgress {
 public:
  void iterated(const FitIteration&) override { most = std::max(most, threadsOfThisProcess() - before); }
  std::int32_t before = threadsOfThisProcess();
  std::int32_t most = 0;
};

TEST(StrataBlocks, OnlyDataBeyondTheFixedLimitsUnderExtendedStartThreads) {
  const struct {
    const char* name;
    MatchedData data;
    ProgramLimits limits;
    std::int32_t started;  // threads, while it fits
  } kCases[] = {
      {"the default mode", studyOf(400, 1, 3, 3, false, 51), kFixedLimits, 0},
      {"within the fixed limits, extended", studyOf(400, 1, 3, 3, false, 51), extendedLimits(1ULL << 30, 4), 0},
      {"3 blocks beyond them on 4 threads", studyOf(3000, 1, 3, 3, false, 52), extendedLimits(1ULL << 30, 4), 3},
      {"3 blocks on 2 threads", studyOf(3000, 1, 3, 3, false, 52), extendedLimits(1ULL << 30, 2), 2},
      {"3 blocks on 1 thread", studyOf(3000, 1, 3, 3, false, 52), extendedLimits(1ULL << 30, 1), 0},
  };
  for (const auto& c : kCases) {
    MatchedData data = c.data;
    const FitInput input = data.input(1e-8, c.limits);
    FitResult result(input.termCount);
    ThreadsSeen seen;
    NewtonRaphsonFit(input, result, &seen);
    EXPECT_EQ(result.status, FitStatus::Converged) << c.name;
    EXPECT_EQ(seen.most, c.started) << c.name;
  }
}
#endif

// A fit's progress: only from the calling thread, the strata done never
// going back, and all of them in the end.
class ProgressHeard final : public FitProgress {
 public:
  void iterated(const FitIteration&) override {}
  void working(std::int32_t iteration, std::int32_t strataDone, std::int32_t strataTotal) override {
    elsewhere = elsewhere || std::this_thread::get_id() != caller;
    if (iteration != lastIteration) lastDone = 0;
    backwards = backwards || strataDone < lastDone;
    lastIteration = iteration;
    lastDone = strataDone;
    total = strataTotal;
  }
  void workingWithin(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {
    elsewhere = elsewhere || std::this_thread::get_id() != caller;
  }
  std::thread::id caller = std::this_thread::get_id();
  bool elsewhere = false;
  bool backwards = false;
  std::int32_t lastIteration = 0;
  std::int32_t lastDone = 0;
  std::int32_t total = 0;
};

TEST(StrataBlocks, TheProgressIsToldOnTheCallingThreadInTheOrderOfTheStrata) {
  // Many strata, and strata of many records whose workers hear of the
  // records taken in.
  MatchedData studies[] = {studyOf(3000, 8, 32, 2, false, 31), studyOf(5, 40, 4960, 1, false, 32)};
  for (MatchedData& data : studies) {
    FitInput input = data.input(1e-8, extendedLimits(1ULL << 30, 3));
    input.options.halveSteps = true;
    FitResult result(input.termCount);
    ProgressHeard heard;
    NewtonRaphsonFit(input, result, &heard);
    EXPECT_EQ(result.status, FitStatus::Converged);
    EXPECT_FALSE(heard.elsewhere);
    EXPECT_FALSE(heard.backwards);
    EXPECT_EQ(heard.total, input.stratumCount);
    EXPECT_EQ(heard.lastDone, input.stratumCount);
  }
}

}  // namespace
}  // namespace pellucida
