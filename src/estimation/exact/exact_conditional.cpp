#include "estimation/exact/exact_conditional.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>

#include "estimation/exact/exact_distribution.h"
#include "estimation/work_team.h"

namespace pellucida {

namespace {

// Values within this relative distance of the observed one's probability
// (or squared distance from the mean) are ties: rounding, not the data,
// tells them apart.
constexpr double kTieTolerance = 1.0e-7;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// ln of the sum of exp(logCounts[i]) over the i that `take` accepts; -inf
// when it accepts none.
template <class Take>
double logSumWhere(std::span<const double> logCounts, Take take) {
  double top = -kInfinity;
  for (std::size_t i = 0; i < logCounts.size(); ++i) {
    if (take(i)) top = std::max(top, logCounts[i]);
  }
  if (top == -kInfinity) return top;
  double total = 0.0;
  for (std::size_t i = 0; i < logCounts.size(); ++i) {
    if (take(i)) total += std::exp(logCounts[i] - top);
  }
  return top + std::log(total);
}

// The distribution tilted by a coefficient beta, each value u weighted by
// its count times exp(beta (u - t)), t the observed value: the logarithms
// of the whole weight and of the weights at and above t and at and below
// it, and the means (less t) of all values and of those two tails, and
// the variance.
struct Tilted {
  double logAll = 0.0;
  double logUpper = 0.0;
  double logLower = 0.0;
  double mean = 0.0;
  double meanUpper = 0.0;
  double meanLower = 0.0;
  double variance = 0.0;
};

class TiltedDistribution {
 public:
  TiltedDistribution(std::span<const std::int64_t> values, std::span<const double> logCounts, std::size_t observed)
      : values_(values), logCounts_(logCounts), observed_(observed), weight_(values.size()) {}

  Tilted at(double beta) {
    const std::size_t n = values_.size();
    const auto distance = [&](std::size_t i) { return static_cast<double>(values_[i] - values_[observed_]); };
    double top = -kInfinity;
    for (std::size_t i = 0; i < n; ++i) top = std::max(top, logCounts_[i] + beta * distance(i));
    double all = 0.0;
    double upper = 0.0;
    double lower = 0.0;
    double first = 0.0;
    double firstUpper = 0.0;
    double firstLower = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double w = std::exp(logCounts_[i] + beta * distance(i) - top);
      weight_[i] = w;
      all += w;
      first += w * distance(i);
      if (i >= observed_) {
        upper += w;
        firstUpper += w * distance(i);
      }
      if (i <= observed_) {
        lower += w;
        firstLower += w * distance(i);
      }
    }
    Tilted tilted;
    tilted.logAll = top + std::log(all);
    tilted.logUpper = top + std::log(upper);
    tilted.logLower = top + std::log(lower);
    tilted.mean = first / all;
    tilted.meanUpper = firstUpper / upper;
    tilted.meanLower = firstLower / lower;
    double second = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double d = distance(i) - tilted.mean;
      second += weight_[i] * d * d;
    }
    tilted.variance = second / all;
    return tilted;
  }

 private:
  std::span<const std::int64_t> values_;
  std::span<const double> logCounts_;
  std::size_t observed_;
  std::vector<double> weight_;
};

// What an equation in beta gives at a point: its value, increasing in
// beta, and its slope.
struct Evaluation {
  double value = 0.0;
  double slope = 0.0;
};

// The root of an equation increasing in beta that has one: bracketed by
// steps doubling from `start`, then found by Newton's steps inside the
// bracket, a bisection wherever a step would leave it.
template <class Equation>
double solveIncreasing(Equation equation, double start) {
  constexpr double kFarthest = 0x1.0p1000;
  constexpr int kMostSteps = 2000;
  double low = start;
  double high = start;
  Evaluation lowAt = equation(start);
  Evaluation highAt = lowAt;
  if (lowAt.value == 0.0) return start;
  for (double step = 1.0; lowAt.value < 0.0 && highAt.value < 0.0; step *= 2.0) {
    if (step > kFarthest) return std::numeric_limits<double>::quiet_NaN();
    low = high;
    lowAt = highAt;
    high = start + step;
    highAt = equation(high);
  }
  for (double step = 1.0; lowAt.value > 0.0 && highAt.value > 0.0; step *= 2.0) {
    if (step > kFarthest) return std::numeric_limits<double>::quiet_NaN();
    high = low;
    highAt = lowAt;
    low = start - step;
    lowAt = equation(low);
  }
  if (!(lowAt.value <= 0.0 && highAt.value >= 0.0)) return std::numeric_limits<double>::quiet_NaN();
  if (lowAt.value == 0.0) return low;
  if (highAt.value == 0.0) return high;
  const bool fromLow = -lowAt.value < highAt.value;
  double beta = fromLow ? low : high;
  Evaluation current = fromLow ? lowAt : highAt;
  for (int i = 0; i < kMostSteps; ++i) {
    double candidate = beta - current.value / current.slope;
    if (!(current.slope > 0.0) || !(candidate > low && candidate < high)) candidate = 0.5 * (low + high);
    const double moved = std::abs(candidate - beta);
    beta = candidate;
    current = equation(beta);
    if (current.value == 0.0) return beta;
    (current.value < 0.0 ? low : high) = beta;
    const double resolution = 4.0 * std::numeric_limits<double>::epsilon() * std::max(1.0, std::abs(beta));
    if (moved <= resolution || high - low <= resolution) return beta;
  }
  return beta;
}

void setSinglePoint(ExactTermResult& result) {
  result.probabilityTest = {1.0, 0.5};
  result.scoreTest = {1.0, 0.5};
  result.kind = ExactEstimateKind::None;
}

// The counts themselves when every one is a whole number and so is every
// sum of them, halves included (total below 2^52); empty otherwise. A P
// value is then one division of exact sums, so a probability such as 1/32
// or 1/20000 is the double nearest it and prints rounded as a tie should
// be, which a difference of logarithms leaves to chance.
std::vector<double> wholeCounts(std::span<const ConditionalCount> distribution) {
  constexpr double kLargestTotal = 0x1.0p52;
  std::vector<double> counts;
  double total = 0.0;
  for (const ConditionalCount& c : distribution) {
    if (c.count.exponent != 0) return {};
    total += c.count.mantissa;
    if (total >= kLargestTotal) return {};
    counts.push_back(c.count.mantissa);
  }
  return counts;
}

// The two tests of coefficient 0, from the untilted distribution: from the
// whole counts when given, else from the logarithms.
void setTests(std::span<const std::int64_t> values, std::span<const double> logCounts, std::span<const double> counts,
              std::size_t observed, ExactTermResult& result) {
  const std::size_t n = values.size();
  const auto all = [](std::size_t) { return true; };
  const double logAll = logSumWhere(logCounts, all);
  const double whole = counts.empty() ? 1.0 : std::accumulate(counts.begin(), counts.end(), 0.0);
  // The weight of the values that `take` accepts, in units of `whole`.
  const auto weight = [&](auto take) {
    if (counts.empty()) return std::exp(logSumWhere(logCounts, take) - logAll);
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      if (take(i)) sum += counts[i];
    }
    return sum;
  };
  const auto test = [&](auto beyond, auto tied) {
    const double wBeyond = weight(beyond);
    const double wTied = weight(tied);
    return ExactTest{std::min(1.0, (wBeyond + wTied) / whole), std::min(1.0, (wBeyond + 0.5 * wTied) / whole)};
  };

  // Probability test: values no more probable than the observed one.
  const double observedLog = logCounts[observed];
  const double tieAbove = observedLog + std::log1p(kTieTolerance);
  const double tieBelow = observedLog + std::log1p(-kTieTolerance);
  result.probabilityTest = test([&](std::size_t i) { return logCounts[i] < tieBelow; },
                                [&](std::size_t i) { return logCounts[i] >= tieBelow && logCounts[i] <= tieAbove; });

  // Score test: values at least as far from the mean as the observed one.
  double mean = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    mean += static_cast<double>(values[i] - values[observed]) * std::exp(logCounts[i] - logAll);
  }
  const auto squaredDistance = [&](std::size_t i) {
    const double d = static_cast<double>(values[i] - values[observed]) - mean;
    return d * d;
  };
  const double observedDistance = squaredDistance(observed);
  const double farBelow = observedDistance * (1.0 - kTieTolerance);
  const double farAbove = observedDistance * (1.0 + kTieTolerance);
  result.scoreTest = test([&](std::size_t i) { return squaredDistance(i) > farAbove; },
                          [&](std::size_t i) {
                            const double d = squaredDistance(i);
                            return d >= farBelow && d <= farAbove;
                          });
}

}  // namespace

void inferFromDistribution(std::span<const ConditionalCount> distribution, std::int64_t observed, double level,
                           ExactTermResult& result) {
  std::vector<std::int64_t> values;
  std::vector<double> logCounts;
  for (const ConditionalCount& c : distribution) {
    values.push_back(c.statistic);
    logCounts.push_back(c.count.logValue());
  }
  const auto found = std::lower_bound(values.begin(), values.end(), observed);
  if (values.size() < 2 || found == values.end() || *found != observed) {
    setSinglePoint(result);
    return;
  }
  const auto at = static_cast<std::size_t>(found - values.begin());
  setTests(values, logCounts, wholeCounts(distribution), at, result);

  TiltedDistribution tilted(values, logCounts, at);
  const double logHalf = std::log(0.5);
  const double logTail = std::log((100.0 - level) / 200.0);
  // P(T >= t) rises with beta, P(T <= t) falls: each equation below is
  // written to rise.
  const auto upperTail = [&](double logTarget) {
    return [&tilted, logTarget](double beta) {
      const Tilted x = tilted.at(beta);
      return Evaluation{x.logUpper - x.logAll - logTarget, x.meanUpper - x.mean};
    };
  };
  const auto lowerTail = [&](double logTarget) {
    return [&tilted, logTarget](double beta) {
      const Tilted x = tilted.at(beta);
      return Evaluation{logTarget - (x.logLower - x.logAll), x.mean - x.meanLower};
    };
  };
  const bool atMinimum = at == 0;
  const bool atMaximum = at + 1 == values.size();
  if (atMinimum) {
    result.kind = ExactEstimateKind::MedianUnbiased;
    result.estimate = solveIncreasing(lowerTail(logHalf), 0.0);
  } else if (atMaximum) {
    result.kind = ExactEstimateKind::MedianUnbiased;
    result.estimate = solveIncreasing(upperTail(logHalf), 0.0);
  } else {
    result.kind = ExactEstimateKind::ConditionalMaximumLikelihood;
    result.estimate = solveIncreasing(
        [&tilted](double beta) {
          const Tilted x = tilted.at(beta);
          return Evaluation{x.mean, x.variance};
        },
        0.0);
  }
  result.lowerLimit = atMinimum ? -kInfinity : solveIncreasing(upperTail(logTail), result.estimate);
  result.upperLimit = atMaximum ? kInfinity : solveIncreasing(lowerTail(logTail), result.estimate);
  result.oddsRatio = std::exp(result.estimate);
  result.oddsRatioLower = std::exp(result.lowerLimit);
  result.oddsRatioUpper = std::exp(result.upperLimit);
}

namespace {

std::uint64_t saturated(double x) {
  return x >= 0x1.0p64 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(x);
}

// A term's numbers: its distribution, counted as planned, and what follows
// from it.
ExactTermResult termResult(const exact_counting::ExactProblem& problem, const exact_counting::TermPlan& plan,
                           std::int32_t term, double level, const exact_counting::CountingProgress& working) {
  ExactTermResult result;
  result.term = term;
  result.observed = problem.observed[static_cast<std::size_t>(plan.term)];
  result.distribution = countDistribution(problem, plan, working);
  result.peakStates = saturated(plan.peakStates);
  const std::vector<ConditionalCount>& counted = result.distribution;
  result.minimum = counted.empty() ? result.observed : counted.front().statistic;
  result.maximum = counted.empty() ? result.observed : counted.back().statistic;
  inferFromDistribution(counted, result.observed, level, result);
  return result;
}

// The planned bytes of the terms being counted at once, held within the
// ceiling: a term enters when its bytes fit beside theirs, or when no other
// is being counted; once the counting is given up, none enters.
class MemoryGate {
 public:
  explicit MemoryGate(std::uint64_t ceiling) : ceiling_(ceiling) {}

  // Bytes as the gate counts them: a plan's bytes, never above the ceiling
  // (within which every plan was found before any counting).
  std::uint64_t bytesOf(const exact_counting::TermPlan& plan) const {
    return std::min(saturated(plan.bytes), ceiling_);
  }
  bool enter(std::uint64_t bytes) {
    std::unique_lock<std::mutex> guard(lock_);
    left_.wait(guard, [&] { return givenUp_ || running_ == 0 || bytes <= ceiling_ - taken_; });
    if (givenUp_) return false;
    taken_ += bytes;
    ++running_;
    return true;
  }
  void leave(std::uint64_t bytes) {
    {
      const std::lock_guard<std::mutex> guard(lock_);
      taken_ -= bytes;
      --running_;
    }
    left_.notify_all();
  }
  void giveUp() {
    {
      const std::lock_guard<std::mutex> guard(lock_);
      givenUp_ = true;
    }
    left_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable left_;
  const std::uint64_t ceiling_;
  std::uint64_t taken_ = 0;
  std::int32_t running_ = 0;
  bool givenUp_ = false;
};

// The strata done of each term's counting as a worker last heard them, for
// the calling thread to tell; a total of 0 while nothing is heard.
class HeardProgress {
 public:
  struct Strata {
    std::int32_t done = 0;
    std::int32_t total = 0;
  };
  explicit HeardProgress(std::size_t terms) : strata_(terms) {}
  void set(std::size_t term, std::int32_t done, std::int32_t total) {
    const std::lock_guard<std::mutex> guard(lock_);
    strata_[term] = {done, total};
  }
  Strata of(std::size_t term) {
    const std::lock_guard<std::mutex> guard(lock_);
    return strata_[term];
  }

 private:
  std::mutex lock_;
  std::vector<Strata> strata_;
};

// The terms counted on the threads of `team`, into `results` by their
// place among those asked for. The progress hears, on the calling thread,
// of the terms in the order asked for: of each ended term's last strata,
// and of those of the first term not ended.
void countOnTeam(WorkTeam& team, const exact_counting::ExactProblem& problem,
                 std::span<const exact_counting::TermPlan> plans, std::span<const std::int32_t> terms,
                 const ExactOptions& options, ExactProgress* progress, std::vector<ExactTermResult>& results) {
  MemoryGate gate(options.memoryCeiling);
  HeardProgress heard(plans.size());
  const WorkTeam::Task task = [&](std::int32_t, std::int32_t index) {
    const auto i = static_cast<std::size_t>(index);
    const std::uint64_t bytes = gate.bytesOf(plans[i]);
    if (!gate.enter(bytes)) return;
    const exact_counting::CountingProgress working =
        progress == nullptr ? exact_counting::CountingProgress{}
                            : [&heard, i](std::int32_t done, std::int32_t total) { heard.set(i, done, total); };
    try {
      results[i] = termResult(problem, plans[i], terms[i], options.level, working);
    } catch (...) {
      // Memory not had, above all: the terms still waiting are not begun.
      gate.giveUp();
      gate.leave(bytes);
      throw;
    }
    gate.leave(bytes);
  };
  std::size_t open = 0;  // the terms before it have ended and been told of
  struct Told {
    std::size_t term = 0;
    HeardProgress::Strata strata;
  } told{plans.size(), {}};
  const auto tell = [&](std::size_t i) {
    const HeardProgress::Strata now = heard.of(i);
    if (now.total == 0 || (told.term == i && told.strata.done == now.done && told.strata.total == now.total)) return;
    told = {i, now};
    progress->working(static_cast<std::int32_t>(i) + 1, now.done, now.total);
  };
  const WorkTeam::Waiting waiting = [&](std::span<const std::uint8_t> done) {
    if (progress == nullptr) return;
    try {
      for (; open < done.size() && done[open] != 0; ++open) tell(open);
      if (open < done.size()) tell(open);
    } catch (...) {
      gate.giveUp();
      throw;
    }
  };
  team.run(static_cast<std::int32_t>(plans.size()), task, waiting);
}

}  // namespace

ExactInference exactConditionalInference(const StrataData& data, std::span<const std::int32_t> terms,
                                         const ExactOptions& options, ExactProgress* progress) {
  using namespace exact_counting;
  ExactInference inference;
  ExactProblem problem;
  inference.status = readProblem(data, problem, inference.term);
  if (inference.status != ExactStatus::Computed) return inference;
  for (std::int32_t term : terms) {
    if (term < 1 || term > problem.termCount) {
      inference.status = ExactStatus::DataMismatch;
      return inference;
    }
  }
  // Every term's counting is bounded before any is done.
  std::vector<TermPlan> plans;
  for (std::int32_t term : terms) {
    plans.push_back(planTerm(problem, term - 1));
    if (plans.back().bytes > static_cast<double>(options.memoryCeiling)) {
      inference.status = ExactStatus::TooManyStates;
      inference.term = term;
      inference.states = saturated(plans.back().peakStates);
      inference.bytes = saturated(plans.back().bytes);
      return inference;
    }
  }
  buildPolynomials(problem);
  const std::size_t threads = std::min(static_cast<std::size_t>(std::max(options.threads, 1)), plans.size());
  const std::unique_ptr<WorkTeam> team = threads > 1 ? startWorkTeam(static_cast<std::int32_t>(threads)) : nullptr;
  if (team != nullptr) {
    inference.results.resize(plans.size());
    countOnTeam(*team, problem, plans, terms, options, progress, inference.results);
    return inference;
  }
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const auto request = static_cast<std::int32_t>(i) + 1;
    const CountingProgress working = progress == nullptr ? CountingProgress{} : [&](std::int32_t done, std::int32_t total) {
      progress->working(request, done, total);
    };
    inference.results.push_back(termResult(problem, plans[i], terms[i], options.level, working));
  }
  return inference;
}

}  // namespace pellucida
