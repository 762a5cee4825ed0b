// The types shared by the fit, the computations it calls and its callers:
// what a fit is given, what it finds and how it tells of its progress.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "estimation/strata_data.h"
#include "program_limits.h"

namespace pellucida {

// The lower triangle of a symmetric matrix of order p, rows one after the
// other: entry (j, k), 1 <= k <= j <= p, is element j(j-1)/2 + k counting
// from 1, p(p+1)/2 entries in all.
struct PackedSymmetricMatrix {
  PackedSymmetricMatrix() = default;
  explicit PackedSymmetricMatrix(std::int32_t order) : entries(packedEntries(order)) {}

  std::vector<double> entries;

  static constexpr std::size_t index(int j, int k) {
    return static_cast<std::size_t>(j * (j - 1) / 2 + k - 1);
  }
  static constexpr std::size_t packedEntries(std::int32_t order) {
    const auto n = static_cast<std::size_t>(order < 0 ? 0 : order);
    return n * (n + 1) / 2;
  }
  double& operator()(int j, int k) { return entries.at(index(j, k)); }
  double operator()(int j, int k) const { return entries.at(index(j, k)); }
};

// The third central moments of a model's set sums, packed: entry (j, k, l),
// 1 <= l <= k <= j <= p, at j(j-1)(j+1)/6 + k(k-1)/2 + l - 1 (from 0),
// p(p+1)(p+2)/6 entries in all.
constexpr std::size_t thirdMomentIndex(int j, int k, int l) {
  return static_cast<std::size_t>((j - 1) * j * (j + 1) / 6 + k * (k - 1) / 2 + l - 1);
}
constexpr std::size_t thirdMomentEntries(std::int32_t order) {
  return order < 1 ? 0 : static_cast<std::size_t>(order) * static_cast<std::size_t>(order + 1) *
                             static_cast<std::size_t>(order + 2) / 6;
}

// The relative tolerance under which a pivot of the information counts as
// zero. It was always a single-precision constant, so its exact value is
// that of the float.
inline constexpr double kPivotTolerance = static_cast<double>(1.0e-6F);

// When a pivot of the Cholesky factor of an information matrix counts as
// zero: its remainder within `diagonal` of the entry on the diagonal; and,
// below a zero pivot r, when a remainder w of row c is small enough to be
// left out rather than a fault: w^2 within `crossSquared` times
// A(c, c) A(r, r).
struct PivotRule {
  double diagonal = kPivotTolerance;
  double crossSquared = kPivotTolerance * kPivotTolerance;
};

// The design's rule: a term whose remainder after the terms before it is
// within 1E-6 of its information counts as a combination of them. It is
// judged on the remainder's share of the term's own information, so the
// scale of a term changes nothing; but a term that is an earlier one times
// a large constant plus an ordinary term (SPONT*INDUCED with SPONT carrying
// a constant s: s INDUCED + SPONT INDUCED) has a share falling like 1/s^2,
// below 1E-6 at s near 600, while the model stays the same for every s.
inline constexpr PivotRule kDesignPivots{};

// The extended mode's rule: zero only within 2^-39 (the machine epsilon to
// the power 3/4) of the information. Below a zero pivot r with a remainder
// within that share of A(r, r), a positive semi-definite matrix has |w| up
// to the root of share A(c, c) A(r, r) (Cauchy-Schwarz), so only beyond
// that is it a fault. The information of the fit carries the rounding of
// values far from zero beside their spread (up to 2^-29 of it where they
// lie 2^12 spreads away), so which terms are combinations of the others is
// not judged on it but once, on the data (CentredData); the rule only
// guards the fit of the terms the data keep.
inline constexpr double kFinePivotTolerance = 0x1p-39;
inline constexpr PivotRule kFinePivots{kFinePivotTolerance, kFinePivotTolerance};

// What the data say of the terms, whatever the coefficients: the
// within-set cross-products of the terms' values, each term measured from
// its stratum's first record and divided by the power of two at or above
// its largest such distance (which changes no digit, so that the scale of
// a term changes nothing), summed over the strata with both groups about
// each stratum's mean, packed as the information; and the terms whose
// values differ within the strata by less than kSmallestUsableDifference
// at most, though not nothing.
struct CentredData {
  std::vector<double> crossProducts;
  std::vector<std::uint8_t> tooSmall;
};

// Below this largest difference within a stratum a term's squares, of
// which its information is made, are not normal numbers (the root of the
// least one, 2^-1022): its information is lost to underflow.
inline constexpr double kSmallestUsableDifference = 0x1p-511;

// What a fit maximises: the conditional log-likelihood l, or l + 1/2 ln det
// I with Firth's penalty (I the information of all the model's terms).
enum class Penalty : std::int32_t {
  None = 0,
  Firth = 1,
};

enum class FitStatus : std::int32_t {
  Converged = 0,
  IterationLimit = 1,
  FactorisationFailed = 2,
  SizeLimitExceeded = 3,
  // The criterion was met, but the fit fell below its starting
  // log-likelihood, left the finite numbers, or lost the information of a
  // term on the way (separated data, or weights that all underflowed).
  Collapsed = 4,
};

// Why a fit ended as Collapsed: the criterion met at a log-likelihood below
// the one at the start, or not finite, or with a term whose pivot was zero
// at the end but not at the start; or a step that no halving made climb.
enum class CollapseCause : std::int32_t {
  None = 0,
  FellBelowStart = 1,
  NotFinite = 2,
  LostInformation = 3,
  CannotClimb = 4,
};

// How the last inversion of a fit took a term: fitted; or left out with a
// zero pivot, because it has no information at all (constant within every
// stratum, or held), or because its remainder after the terms before it
// fell within the fit's tolerance: Collinear where the data (CentredData)
// keep it, Aliased where they too find it a combination of them.
enum class PivotJudgement : std::uint8_t {
  Fitted = 0,
  NoInformation = 1,
  Collinear = 2,
  Aliased = 3,
  // Values that differ by less than kSmallestUsableDifference within every
  // stratum: left out by the extended mode's judgement on the data.
  TooSmall = 4,
};

// What a fit finds. Its storage is sized before the fit, for the largest
// model it is to hold: a fit of more terms than it has room for ends with
// SizeLimitExceeded, and nothing grows while the fit runs.
struct FitResult {
  explicit FitResult(std::int32_t terms = 0)
      : coefficients(static_cast<std::size_t>(terms < 0 ? 0 : terms)),
        covariance(terms),
        pivots(coefficients.size(), PivotJudgement::Fitted) {}

  std::vector<double> coefficients;  // the starting values on entry; coefficient j at index j-1
  PackedSymmetricMatrix covariance;
  double lrStatistic = 0.0;
  double scoreStatistic = 0.0;
  FitStatus status = FitStatus::Converged;
  // The (penalised, under Firth) log-likelihood at the starting values and
  // at the last coefficients evaluated, the LR line's; under Firth the
  // penalty 1/2 ln det I is in both.
  double logLikelihoodStart = 0.0;
  double logLikelihood = 0.0;
  std::int32_t iterations = 0;
  std::int32_t halvings = 0;  // the steps' halvings, in all iterations
  CollapseCause collapse = CollapseCause::None;
  std::vector<PivotJudgement> pivots;  // of term j at index j-1, by the last inversion

  std::int32_t room() const { return static_cast<std::int32_t>(coefficients.size()); }

  // The bytes of the storage of a result with room for `terms` terms.
  static std::uint64_t bytesFor(std::int32_t terms) {
    const auto p = static_cast<std::uint64_t>(terms < 0 ? 0 : terms);
    return (p + PackedSymmetricMatrix::packedEntries(terms)) * sizeof(double) + p * sizeof(PivotJudgement);
  }
};

// How a fit climbs. With halveSteps (under the extended limits), a step
// that would lower the (penalised) log-likelihood or leave the finite
// numbers is halved, up to kMaxHalvings times; a step that climbs is taken
// as it is. A term whose entry in `held` is not 0 keeps its starting value
// (a restricted fit; none when `held` is empty); Firth's penalty stays that
// of all the model's terms.
inline constexpr std::int32_t kMaxHalvings = 60;

struct FitOptions {
  Penalty penalty = Penalty::None;
  bool halveSteps = false;
  std::span<const std::uint8_t> held;
};

// What a fit is given: the strata's data, in the signs of the leading
// group, and how to fit them.
struct FitInput : StrataData {
  double tolerance = 0.0001;
  // The limits in force; beyond them the fit ends with SizeLimitExceeded.
  ProgramLimits limits = kFixedLimits;
  FitOptions options;
  PivotRule pivots = kDesignPivots;
  // When given (under the extended limits), the terms that the data find
  // combinations of the others, or too small to use, among those not held,
  // are left out of the fit from its start: their rows and columns of the
  // information are cleared.
  const CentredData* centred = nullptr;
};

// Where an iteration that took its step stands: its number (from 1), the
// convergence criterion of its step, whether that meets the tolerance, and
// the coefficients after the step.
struct FitIteration {
  std::int32_t number = 0;
  double criterion = 0.0;
  bool meetsTolerance = false;
  std::span<const double> coefficients;
};

// Told of every iteration that took its step, so that the caller can show
// the fit's progress; the fit itself prints nothing.
class FitProgress {
 public:
  virtual ~FitProgress() = default;
  virtual void iterated(const FitIteration& iteration) = 0;
  // Told now and then during iteration `iteration` how many of the strata
  // have been added, so that a long fit can show that it is at work.
  virtual void working(std::int32_t iteration, std::int32_t strataDone, std::int32_t strataTotal) {
    static_cast<void>(iteration);
    static_cast<void>(strataDone);
    static_cast<void>(strataTotal);
  }
  // Told now and then during iteration `iteration`, while stratum `stratum`
  // (from 1, of strataTotal) of recordCount records is taken in, how many of
  // its records are: a stratum of a million records can take minutes.
  virtual void workingWithin(std::int32_t iteration, std::int32_t stratum, std::int32_t strataTotal,
                             std::int32_t records, std::int32_t recordCount) {
    static_cast<void>(iteration);
    static_cast<void>(stratum);
    static_cast<void>(strataTotal);
    static_cast<void>(records);
    static_cast<void>(recordCount);
  }
};

}  // namespace pellucida
