// The shell around the two computations of a stratum's share of the exact
// conditional log-likelihood, its score vector and its information matrix:
// the visit of every set (strata within kMaxStratumSize records,
// enumerated_likelihood) and the recursion over the records (strata
// beyond, recursive_likelihood). What the two have in common stands here
// once: what they are given and its checks, the runs of strata of one shape
// that they take side by side, the code compiled for the model's width, and
// the addition of a share into the totals, in which a term constant within
// a stratum adds nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "estimation/fit_types.h"
#include "estimation/lane_values.h"
#include "estimation/strata_data.h"
#include "program_limits.h"

namespace pellucida {

// The totals of a model of any number of terms p, in storage the caller
// owns: p score entries and the p(p+1)/2 packed entries of the information;
// and, only where asked for (Firth's penalty needs them), the
// p(p+1)(p+2)/6 third central moments of the set sums summed over the
// strata, the derivatives of the information (thirdMomentIndex).
struct LikelihoodTotalsView {
  double& logLikelihood;
  std::span<double> score;
  std::span<double> information;
  std::span<double> thirdMoments = {};
};

// What a fit finds of a stratum's values once, the first time the visit of
// its sets meets it (examineStratum), packed in one word: bit j (from 0)
// for each term j + 1 that keeps one value throughout the stratum, and so
// adds nothing; kFarFromZeroBit where some term's values lie so far from
// zero beside their spread that the stratum's values are measured from its
// first record; and kExaminedBit, without which nothing was looked at.
inline constexpr std::uint64_t kExaminedBit = std::uint64_t{1} << 63;
inline constexpr std::uint64_t kFarFromZeroBit = std::uint64_t{1} << 62;
static_assert(kMaxExtendedTerms <= 62, "a bit for each term below the flags");

inline bool examined(std::uint64_t findings) { return (findings & kExaminedBit) != 0; }
inline bool farFromZero(std::uint64_t findings) { return (findings & kFarFromZeroBit) != 0; }
inline std::uint64_t constantTermsOf(std::uint64_t findings) { return findings & ~(kExaminedBit | kFarFromZeroBit); }

// The records first..first + recordCount - 1, of which the first
// leadingCount are the observed set.
struct StratumExtent {
  std::int32_t leadingCount = 0;
  std::int32_t recordCount = 0;
  std::int32_t first = 0;
};

// How far from zero a term's values may lie, beside their spread within a
// stratum (their largest distance from the first record's value), before
// the stratum's values are measured from its first record. The visit of
// its sets carries the values' distance from zero in every set sum: with
// values R times their spread away from it, the sums' covariance
// B T - A A keeps about 53 - 2 log2(R m) of its bits, and the linear
// predictors' rounding grows with R. Up to R = 2^12 the visit of the values
// as they are keeps more than 20 bits of every share, far beyond any
// printed digit, and the documented computation's bits; beyond it (a date
// in seconds, a count plus 10^10) the values are taken less the first
// record's, which changes no set's share of the weights, no difference from
// a mean and no covariance, and makes the likelihood the same whatever
// constant a term carries, wherever the differences are exact.
inline constexpr double kFarFromZeroRatio = 0x1.0p12;

// Examines the values of a stratum within the enumeration's reach, for its
// findings (above): the stratum's own records in `data`, whose rows hold
// the model's p terms in order where `inOrder`. The visit of its sets does
// it the first time it meets the stratum in a fit, while its values pass
// by, rather than in a pass of its own before the fit.
std::uint64_t examineStratum(std::int32_t p, const StrataData& data, bool inOrder, const StratumExtent& stratum);

// Hears how far the recursion has come within strata of many records:
// after every kRecordsBetweenReports records of them, the strata's first
// (its index among those the recursion was given), the records taken in
// and the records of each.
inline constexpr std::int32_t kRecordsBetweenReports = 4096;

class RecordsProgress {
 public:
  virtual ~RecordsProgress() = default;
  virtual void taken(std::int32_t stratum, std::int32_t records, std::int32_t recordCount) = 0;
};

// What the two computations share, for their use only.
namespace shell {

// The terms that keep one value throughout a stratum: bit j (from 0) for
// term j + 1.
struct ConstantTerms {
  std::uint64_t mask = 0;

  bool any() const { return mask != 0; }
  bool term(std::int32_t j) const { return ((mask >> j) & 1U) != 0; }
};

// Checks the model against the data and the totals (a violation aborts:
// the fit validates its input before any stratum is visited); true when the
// rows hold the model's terms in order, so that a stratum's values can be
// read where they lie.
bool checkModel(std::int32_t p, const StrataData& data, const LikelihoodTotalsView& totals);

// Checks each stratum against the data: its counts, at most `mostRecords`
// records, and its rows within the data (a violation aborts).
void checkStrata(std::span<const StratumExtent> strata, const StrataData& data, std::int32_t mostRecords);

// Adds a stratum's share into the totals. A term with one value throughout
// the stratum gets nothing: a matching variable must add exactly nothing to
// its score and to its row and column of the information, or the rounding
// noise left in their place becomes its own pivot and sends the fit astray.
// The share gives observedLogWeight() (added), logWeightTotal() (taken
// away), score(u, j) (the score total u of term j with the share added, by
// its computation's own operations) and covariance(e) (of packed entry e).
template <typename Share>
inline void addShare(std::int32_t p, const Share& share, const ConstantTerms& constant,
                     const LikelihoodTotalsView& totals) {
  totals.logLikelihood = totals.logLikelihood + share.observedLogWeight();
  totals.logLikelihood = totals.logLikelihood - share.logWeightTotal();
  double* const score = totals.score.data();
  double* const information = totals.information.data();
  const std::size_t packedCount = PackedSymmetricMatrix::packedEntries(p);
  if (!constant.any()) {
    for (std::int32_t j = 0; j < p; ++j) {
      score[j] = share.score(score[j], j);
    }
    for (std::size_t e = 0; e < packedCount; ++e) {
      information[e] = information[e] + share.covariance(e);
    }
    return;
  }
  std::size_t packed = 0;
  for (std::int32_t j = 0; j < p; ++j) {
    if (!constant.term(j)) {
      score[j] = share.score(score[j], j);
    }
    for (std::int32_t k = 0; k <= j; ++k, ++packed) {
      if (!constant.term(j) && !constant.term(k)) {
        information[packed] = information[packed] + share.covariance(packed);
      }
    }
  }
}

// kLanes strata of one shape taken side by side, one to a lane.
template <std::int32_t kLanes>
using LaneCount = std::integral_constant<std::int32_t, kLanes>;

// Takes the strata in their order: take(LaneCount<kLanes>{}, first) for
// kLanes consecutive strata of one shape, four where the processor has the
// registers of four lanes and else two (four in two registers each run no
// faster than two at a time), and one where the run is shorter or
// `sideBySide` is false. A stratum without leading or without trailing
// records has a single set, which adds nothing: it is passed over.
template <typename Take>
void takeRunsOfOneShape(std::span<const StratumExtent> strata, bool sideBySide, Take&& take) {
  const auto sameShape = [&](std::size_t i, std::size_t j) {
    return strata[i].recordCount == strata[j].recordCount && strata[i].leadingCount == strata[j].leadingCount;
  };
  std::size_t i = 0;
  while (i < strata.size()) {
    if (strata[i].leadingCount == 0 || strata[i].leadingCount == strata[i].recordCount) {
      ++i;
      continue;
    }
    std::size_t run = 1;
    while (sideBySide && run < 4 && i + run < strata.size() && sameShape(i, i + run)) {
      ++run;
    }
    if (run == 4 && lanes::fourLanesAvailable()) {
      take(LaneCount<4>{}, &strata[i]);
      i += 4;
    } else if (run >= 2) {
      take(LaneCount<2>{}, &strata[i]);
      i += 2;
    } else {
      take(LaneCount<1>{}, &strata[i]);
      i += 1;
    }
  }
}

// A step compiled for models of kWidth terms (any, when 0) in kLanes lanes,
// apart from the code around it; four lanes' code is compiled for their
// registers, and runs only where fourLanesAvailable(). The arguments go by
// value, as the step's own parameters would take them (a reference as
// std::ref or std::cref).
template <template <std::int32_t, std::int32_t> class Step, std::int32_t kWidth, std::int32_t kLanes,
          typename... Arguments>
[[gnu::noinline]] void runStep(Arguments... arguments) requires(kLanes < 4) {
  Step<kWidth, kLanes>::run(arguments...);
}

template <template <std::int32_t, std::int32_t> class Step, std::int32_t kWidth, std::int32_t kLanes,
          typename... Arguments>
[[gnu::noinline]] PELLUCIDA_FOUR_LANES void runStep(Arguments... arguments) requires(kLanes == 4) {
  Step<kWidth, kLanes>::run(arguments...);
}

// The largest model with code of its own.
inline constexpr std::int32_t kMostCompiledWidth = 6;

// Room for one value per term in the code compiled for kWidth terms, or
// for any model up to kMaxExtendedTerms (kWidth 0).
template <std::int32_t kWidth>
constexpr std::size_t kRoom = kWidth > 0 ? static_cast<std::size_t>(kWidth) : kMaxExtendedTerms;

// Runs Step<kWidth, kLanes>::run(arguments...) in the code compiled for the
// model's p terms: models of 1 to kMostCompiledWidth terms have code of
// their own, which keeps their sums in registers; larger ones share the
// code for any width (kWidth 0).
template <template <std::int32_t, std::int32_t> class Step, std::int32_t kLanes, typename... Arguments>
void runAtWidth(std::int32_t p, Arguments... arguments) {
  static_assert(kMostCompiledWidth == 6, "a case for each width");
  switch (p) {
    case 1: return runStep<Step, 1, kLanes>(arguments...);
    case 2: return runStep<Step, 2, kLanes>(arguments...);
    case 3: return runStep<Step, 3, kLanes>(arguments...);
    case 4: return runStep<Step, 4, kLanes>(arguments...);
    case 5: return runStep<Step, 5, kLanes>(arguments...);
    case 6: return runStep<Step, 6, kLanes>(arguments...);
    default: return runStep<Step, 0, kLanes>(arguments...);
  }
}

}  // namespace shell
}  // namespace pellucida
