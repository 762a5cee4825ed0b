#include "estimation/fit/newton_raphson_fit.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "estimation/fit/aliased_terms.h"
#include "estimation/fit/packed_inverse.h"
#include "estimation/likelihood/likelihood_shell.h"
#include "estimation/likelihood/recursive_likelihood.h"
#include "estimation/likelihood/strata_blocks.h"
#include "estimation/likelihood/strata_sums.h"

namespace pellucida {
namespace {

// Finds where each stratum starts; false when the strata or the terms do
// not fit the limits, the records and the tables they are read from.
bool locateStrata(const FitInput& input, std::span<std::int32_t> starts) {
  const ProgramLimits& limits = input.limits;
  const std::int32_t p = input.termCount;
  const std::int32_t strata = input.stratumCount;
  if (p > limits.maxTerms || strata < 0 || strata > limits.maxStrata ||
      starts.size() < static_cast<std::size_t>(strata) || input.recordCount < 0 ||
      input.leadingCount.size() < static_cast<std::size_t>(strata) ||
      input.trailingCount.size() < static_cast<std::size_t>(strata)) {
    return false;
  }
  for (std::int32_t i = 0; i < strata; ++i) {
    const auto ii = static_cast<std::size_t>(i);
    const std::int32_t leading = input.leadingCount[ii];
    const std::int32_t trailing = input.trailingCount[ii];
    if (leading < 0 || trailing < 0 || leading > limits.maxStratumSize - trailing) {
      return false;
    }
  }
  std::int64_t next = 0;
  for (std::int32_t i = 0; i < strata; ++i) {
    const auto ii = static_cast<std::size_t>(i);
    if (next > input.recordCount) {
      return false;
    }
    starts[ii] = static_cast<std::int32_t>(next);
    next += input.leadingCount[ii] + input.trailingCount[ii];
  }
  if (next > input.recordCount) {
    return false;
  }
  if (p < 1) {
    return true;  // nothing is read; the inversion refuses the empty model
  }
  if (input.termOrder.size() < static_cast<std::size_t>(p) || input.rowWidth < 1 ||
      input.rows.size() < static_cast<std::size_t>(input.recordCount) * static_cast<std::size_t>(input.rowWidth)) {
    return false;
  }
  for (std::int32_t j = 0; j < p; ++j) {
    const std::int32_t position = input.termOrder[static_cast<std::size_t>(j)];
    if (position < 1 || position > input.rowWidth) {
      return false;
    }
  }
  return true;
}

std::size_t packedSize(std::int32_t p) { return PackedSymmetricMatrix::packedEntries(p); }

// Meeting the criterion is not enough: a fit whose steps overshot until one
// set outweighed all others in every stratum stands still with a collapsed
// information matrix, and meets it at an absurd point. Real drops below the
// start are of order 1 and more; rounding stays far below the margin.
constexpr double kLogLikelihoodMargin = 1.0e-6;

CollapseCause collapse(double logLikelihood, double firstLogLikelihood, std::int32_t zeroPivots,
                       std::int32_t firstZeroPivots) {
  if (!std::isfinite(logLikelihood)) return CollapseCause::NotFinite;
  if (logLikelihood < firstLogLikelihood - kLogLikelihoodMargin) return CollapseCause::FellBelowStart;
  if (zeroPivots > firstZeroPivots) return CollapseCause::LostInformation;
  return CollapseCause::None;
}

}  // namespace

// The lengths of the fit's working values, of which FitWorkspace is made
// and fitWorkspaceBytes counts the bytes: one start and one word of
// findings per stratum, and p entries or p(p+1)/2 packed ones for the rest;
// under Firth's penalty the third moments and the factor of the
// information, and in a restricted fit the information without the held
// terms.
struct WorkspaceLengths {
  explicit WorkspaceLengths(const FitInput& input)
      : p(static_cast<std::size_t>(std::max(input.termCount, 0))),
        strata(static_cast<std::size_t>(std::max(input.stratumCount, 0))),
        packed(packedSize(input.termCount)),
        firth(input.options.penalty == Penalty::Firth) {
    const FitOptions& options = input.options;
    for (std::size_t j = 0; j < p && j < options.held.size(); ++j) restricted = restricted || options.held[j] != 0;
    halving = options.halveSteps || firth;
    third = firth ? thirdMomentEntries(input.termCount) : 0;
  }

  // Of each kind of vector: p entries (always, where steps are halved or
  // penalised, and under Firth's penalty), packed entries (always, under
  // Firth's penalty, in a restricted fit), the third moments and the
  // differences of the penalised score, p by p.
  std::size_t terms() const { return p; }
  std::size_t halvingTerms() const { return halving ? p : 0; }
  std::size_t firthTerms() const { return firth ? p : 0; }
  std::size_t information() const { return packed; }
  std::size_t firthPacked() const { return firth ? packed : 0; }
  std::size_t restrictedPacked() const { return restricted ? packed : 0; }
  std::size_t thirdMoments() const { return third; }
  std::size_t jacobian() const { return firth ? p * p : 0; }

  std::size_t p;
  std::size_t strata;
  std::size_t packed;
  bool firth = false;
  bool restricted = false;
  bool halving = false;
  std::size_t third = 0;
};

// The fit's working values, sized once before it starts.
struct FitWorkspace {
  explicit FitWorkspace(const FitInput& input) : FitWorkspace(WorkspaceLengths(input)) {}
  explicit FitWorkspace(const WorkspaceLengths& lengths)
      : p(lengths.p),
        firth(lengths.firth),
        restricted(lengths.restricted),
        starts(lengths.strata),
        findings(lengths.strata),
        previous(lengths.terms()),
        step(lengths.terms()),
        work(lengths.terms()),
        score(lengths.terms()),
        information(lengths.information()),
        thirdMoments(lengths.thirdMoments()),
        factor(lengths.firthPacked()),
        penalisedScore(lengths.firthTerms()),
        plainStep(lengths.firthTerms()),
        restrictedInformation(lengths.restrictedPacked()),
        // The inverse of all the terms' information: the penalty's in a
        // restricted fit, the standard errors' at the estimate in a full one.
        fullInverse(lengths.firthPacked()),
        base(lengths.halvingTerms()),
        scoringStep(lengths.firthTerms()),
        moved(lengths.firthTerms()),
        movedScore(lengths.firthTerms()),
        movedInverse(lengths.firthPacked()),
        jacobian(lengths.jacobian()),
        curvature(lengths.firthPacked()),
        curvatureInverse(lengths.firthPacked()) {}

  // The bytes of the vectors above, and of the data's judgement of each
  // term, for `lengths`.
  static std::uint64_t bytesFor(const WorkspaceLengths& lengths) {
    const std::size_t doubles = 4 * lengths.terms() + lengths.halvingTerms() + 5 * lengths.firthTerms() +
                                lengths.information() + 5 * lengths.firthPacked() + lengths.restrictedPacked() +
                                lengths.thirdMoments() + lengths.jacobian();
    return lengths.strata * (sizeof(std::int32_t) + sizeof(std::uint64_t)) + doubles * sizeof(double) +
           lengths.p * sizeof(PivotJudgement);
  }

  LikelihoodTotalsView totals() { return {logLikelihood, score, information, thirdMoments}; }
  StrataPlan plan() {
    return {starts, keepsFindings ? std::span<std::uint64_t>(findings) : std::span<std::uint64_t>()};
  }

  // Locates the strata, once before the fit's iterations, with nothing
  // found of their values yet: the first iteration examines them as it
  // visits them; false when they do not fit (locateStrata) or the held
  // terms are not given for every term.
  bool prepare(const FitInput& input) {
    if (!locateStrata(input, starts)) return false;
    if (!input.options.held.empty() && input.options.held.size() < p) return false;
    keepsFindings = input.termCount > 0;
    std::fill(findings.begin(), findings.end(), 0);
    onData.assign(p, PivotJudgement::Fitted);
    excludes = false;
    if (input.centred != nullptr && input.termCount > 0) {
      judgeOnData(*input.centred, input.termCount, input.options.held, onData);
      for (const PivotJudgement judgement : onData) excludes = excludes || judgement != PivotJudgement::Fitted;
    }
    return true;
  }

  // Whether term j (from 0) is left out of the fit by the data.
  bool excluded(std::size_t j) const { return onData[j] != PivotJudgement::Fitted; }

  // The totals at `coefficients` and what the fit maximises there: the
  // log-likelihood, plus 1/2 ln det I under Firth's penalty (I of all the
  // terms; not a number when it cannot be factorised).
  double evaluate(const FitInput& input, std::span<const double> coefficients, FitProgress* progress = nullptr,
                  std::int32_t iteration = 0) {
    blocks.addAllStrata(input, plan(), coefficients, totals(), recursion, progress, iteration);
    if (excludes) clearExcluded();
    if (!firth) return logLikelihood;
    const double penalty = 0.5 * logDeterminant(input.termCount, input.pivots);
    return logLikelihood + penalty;
  }

  // The terms the data leave out have no information: their rows and
  // columns cleared, they get zero pivots, no step and no share of the
  // penalty.
  void clearExcluded() {
    std::size_t packed = 0;
    for (std::size_t j = 0; j < p; ++j) {
      for (std::size_t k = 0; k <= j; ++k, ++packed) {
        if (excluded(j) || excluded(k)) information[packed] = 0.0;
      }
    }
  }

  // ln det of the information from its Cholesky factor, over the pivots
  // that are not zero (a term without information has no part in it).
  double logDeterminant(std::int32_t order, const PivotRule& rule) {
    if (order < 1) return 0.0;
    if (factorCholeskyPacked(information, order, factor, rule).fault != 0) return std::nan("");
    double sum = 0.0;
    for (std::int32_t c = 1; c <= order; ++c) {
      const double pivot = factor[PackedSymmetricMatrix::index(c, c)];
      if (pivot > 0.0) sum = sum + std::log(pivot);
    }
    return 2.0 * sum;
  }

  std::size_t p;
  bool firth = false;
  bool restricted = false;
  std::vector<std::int32_t> starts;
  std::vector<std::uint64_t> findings;
  bool keepsFindings = false;  // the plan carries the strata's findings
  std::vector<double> previous;
  std::vector<double> step;
  std::vector<double> work;
  double logLikelihood = 0.0;
  std::vector<double> score;
  std::vector<double> information;
  std::vector<double> thirdMoments;
  std::vector<double> factor;
  std::vector<double> penalisedScore;
  std::vector<double> plainStep;
  std::vector<double> restrictedInformation;
  std::vector<double> fullInverse;
  std::vector<PivotJudgement> onData;  // the data's judgement of each term (all Fitted without it)
  bool excludes = false;               // whether the data leave out any term
  std::vector<double> base;
  // Newton's step under Firth's penalty: the step of the inverse
  // information to fall back on, the coefficients moved along one fitted
  // term, the penalised score and the inverse information there, the
  // differences of the penalised score (p by p, column s for term s + 1),
  // the curvature of the penalised log-likelihood they give and its
  // inverse; and whether the step last taken was Newton's.
  std::vector<double> scoringStep;
  std::vector<double> moved;
  std::vector<double> movedScore;
  std::vector<double> movedInverse;
  std::vector<double> jacobian;
  std::vector<double> curvature;
  std::vector<double> curvatureInverse;
  bool newtonStepTaken = false;
  RecursionWorkspace recursion;
  StrataBlocks blocks;
};

namespace {

// step = c v, c packed: for each a, the sum over the columns in increasing
// order, the entries of row a before those below it.
void multiplyPacked(std::span<const double> c, std::int32_t p, std::span<const double> v, std::span<double> product) {
  for (std::int32_t a = 1; a <= p; ++a) {
    double delta = 0.0;
    for (std::int32_t col = 1; col <= p; ++col) {
      const double entry = col <= a ? c[PackedSymmetricMatrix::index(a, col)] : c[PackedSymmetricMatrix::index(col, a)];
      delta = delta + v[static_cast<std::size_t>(col - 1)] * entry;
    }
    product[static_cast<std::size_t>(a - 1)] = delta;
  }
}

// Firth's penalised score U*_r = U_r + 1/2 tr(C dI/db_r), with C the
// (generalised) inverse of the information of all the terms and dI/db_r
// the third central moments with one index r (docs/firth.md).
void penalise(std::int32_t p, std::span<const double> score, std::span<const double> inverse,
              std::span<const double> third, std::span<double> penalised) {
  const auto entry = [&](int j, int k, int l) {
    // Sorted so that j >= k >= l.
    if (j < k) std::swap(j, k);
    if (k < l) std::swap(k, l);
    if (j < k) std::swap(j, k);
    return third[thirdMomentIndex(j, k, l)];
  };
  for (std::int32_t r = 1; r <= p; ++r) {
    double trace = 0.0;
    for (std::int32_t j = 1; j <= p; ++j) {
      for (std::int32_t k = 1; k <= p; ++k) {
        const double c = k <= j ? inverse[PackedSymmetricMatrix::index(j, k)] : inverse[PackedSymmetricMatrix::index(k, j)];
        trace = trace + c * entry(j, k, r);
      }
    }
    penalised[static_cast<std::size_t>(r - 1)] = score[static_cast<std::size_t>(r - 1)] + 0.5 * trace;
  }
}

// The information with the rows and columns of the held terms cleared: its
// generalised inverse has them cleared too, and inverts the rest.
void clearHeld(std::span<const double> information, std::int32_t p, std::span<const std::uint8_t> held,
               std::span<double> restricted) {
  std::size_t packed = 0;
  for (std::int32_t j = 0; j < p; ++j) {
    for (std::int32_t k = 0; k <= j; ++k, ++packed) {
      restricted[packed] = held[static_cast<std::size_t>(j)] != 0 || held[static_cast<std::size_t>(k)] != 0
                               ? 0.0
                               : information[packed];
    }
  }
}

// sum over a of step[a] score[a], in increasing a.
double quadraticForm(std::span<const double> step, std::span<const double> score, std::int32_t p) {
  double sum = 0.0;
  for (std::int32_t a = 0; a < p; ++a) {
    const auto aa = static_cast<std::size_t>(a);
    sum = sum + step[aa] * score[aa];
  }
  return sum;
}

// How far below the last one a (penalised) log-likelihood may fall and
// still count as climbing: rounding, never a real overshoot, which falls
// by far more (docs/firth.md, "Step halving").
double climbMargin(double objective) { return 1.0e-9 * (1.0 + std::abs(objective)); }

// Whether a step reached a point that climbs from `before`, with a finite
// log-likelihood, score and information.
bool climbs(double objective, double before, const FitWorkspace& places) {
  if (!std::isfinite(objective) || objective < before - climbMargin(before)) return false;
  for (const double value : places.score) {
    if (!std::isfinite(value)) return false;
  }
  for (const double value : places.information) {
    if (!std::isfinite(value)) return false;
  }
  return true;
}

// How small a rise of the penalised log-likelihood, relative to its size,
// is lost in the rounding of its sums (docs/firth.md, "The step").
constexpr double kUnmeasurableRise = 1.0e-14;

// The spacing of the differences of the penalised score: a millionth of
// the term's standard error, which moves the set sums' weights by about a
// millionth wherever the fit stands, and never below the rounding of the
// coefficient itself.
constexpr double kDifferenceSpacing = 1.0e-6;
constexpr double kLeastRelativeSpacing = 1.0e-8;

// Newton's step on the penalised log-likelihood from `coefficients`, whose
// totals the workspace holds, with places.penalisedScore U* there and `c`
// the (generalised) inverse of the information of the fitted terms. The
// penalty's own curvature needs fourth moments of the set sums; the
// Hessian of l* over the fitted terms is taken instead as the forward
// differences of U* along each of them, made symmetric (docs/firth.md,
// "The step", derives it and its spacing). False, with `step` not written,
// where the curvature is not that of a maximum (not positive definite, or
// losing a term that the information has) or the step would not climb; the
// fit then takes the step of the inverse information. The workspace's
// totals are those of the last moved point afterwards.
bool newtonStep(const FitInput& input, FitWorkspace& places, std::span<const double> coefficients,
                std::span<const double> c, std::int32_t informationRankDeficiency, std::span<double> step,
                FitProgress* progress, std::int32_t iteration) {
  const std::int32_t p = input.termCount;
  const auto pp = static_cast<std::size_t>(p);
  const std::span<const std::uint8_t> held = input.options.held;
  const auto fitted = [&](std::size_t j) { return (held.empty() || held[j] == 0) && !places.excluded(j); };
  std::copy_n(coefficients.begin(), pp, places.moved.begin());
  std::fill(places.jacobian.begin(), places.jacobian.end(), 0.0);
  for (std::size_t s = 0; s < pp; ++s) {
    const double variance = c[PackedSymmetricMatrix::index(static_cast<int>(s) + 1, static_cast<int>(s) + 1)];
    // A term without information has none to step on: its column stays 0.
    if (!fitted(s) || !(variance > 0.0)) continue;
    const double at = coefficients[s];
    places.moved[s] = at + std::max(kDifferenceSpacing * std::sqrt(variance), kLeastRelativeSpacing * std::abs(at));
    const double spacing = places.moved[s] - at;
    const double objective = places.evaluate(input, places.moved, progress, iteration);
    places.moved[s] = at;
    if (!std::isfinite(objective) ||
        invertSymmetricPacked(places.information, p, places.movedInverse, places.work, input.pivots).fault != 0) {
      return false;
    }
    penalise(p, places.score, places.movedInverse, places.thirdMoments, places.movedScore);
    for (std::size_t r = 0; r < pp; ++r) {
      if (fitted(r)) places.jacobian[r * pp + s] = (places.movedScore[r] - places.penalisedScore[r]) / spacing;
    }
  }
  std::size_t packed = 0;
  for (std::size_t j = 0; j < pp; ++j) {
    for (std::size_t k = 0; k <= j; ++k, ++packed) {
      places.curvature[packed] = -0.5 * (places.jacobian[j * pp + k] + places.jacobian[k * pp + j]);
      if (!std::isfinite(places.curvature[packed])) return false;
    }
  }
  const PackedInverseOutcome inversion =
      invertSymmetricPacked(places.curvature, p, places.curvatureInverse, places.work, input.pivots);
  if (inversion.fault != 0 || inversion.rankDeficiency > informationRankDeficiency) return false;
  multiplyPacked(places.curvatureInverse, p, places.penalisedScore, places.movedScore);
  const double ascent = quadraticForm(places.movedScore, places.penalisedScore, p);
  if (!(ascent > 0.0) || !std::isfinite(ascent)) return false;
  std::copy_n(places.movedScore.begin(), pp, step.begin());
  return true;
}

}  // namespace

std::uint64_t fitWorkspaceBytes(const FitInput& input) {
  return FitWorkspace::bytesFor(WorkspaceLengths(input)) +
         StrataBlocks::bytesFor(input, input.options.penalty == Penalty::Firth);
}

double conditionalLogLikelihood(const FitInput& input, std::span<const double> coefficients) {
  return LikelihoodEvaluator(input).logLikelihood(coefficients);
}

LikelihoodEvaluator::LikelihoodEvaluator(const FitInput& input)
    : input_(input), places_(std::make_unique<FitWorkspace>(input)) {
  fits_ = places_->prepare(input);
}

LikelihoodEvaluator::~LikelihoodEvaluator() = default;

double LikelihoodEvaluator::logLikelihood(std::span<const double> coefficients) {
  if (!fits_ || coefficients.size() < places_->p) {
    return std::nan("");
  }
  return places_->evaluate(input_, coefficients);
}

namespace {

// A Firth fit's report is that of its estimate: the penalised
// log-likelihood, and the standard errors of the plain information, there,
// rather than where the last iteration started, as a maximum likelihood
// fit's have always been. An information that does not invert there leaves
// those of the last iteration.
void takeAtEstimate(const FitInput& input, FitWorkspace& places, FitResult& result, double firstLogLikelihood) {
  const std::int32_t p = input.termCount;
  const double objective = places.evaluate(input, result.coefficients);
  if (!std::isfinite(objective)) return;
  if (invertSymmetricPacked(places.information, p, places.fullInverse, places.work, input.pivots).fault != 0) return;
  std::copy(places.fullInverse.begin(), places.fullInverse.end(), result.covariance.entries.begin());
  result.logLikelihood = objective;
  result.lrStatistic = 2.0 * (objective - firstLogLikelihood);
}

// How the last inversion took each term, from the matrix it inverted and
// the covariance it left: a zero row of the covariance is a zero pivot.
// A term the data left out keeps their judgement; one with a zero pivot
// and some information is Collinear where the data keep it, Aliased where
// they do not. Only a fit with such a pivot and without the data's
// judgement (the default mode) reads the data for it, so the others do no
// more than they always did.
void judgePivots(const FitInput& input, const FitWorkspace& places, std::span<const double> inverted,
                 FitResult& result) {
  const std::int32_t p = input.termCount;
  std::copy_n(places.onData.begin(), places.p, result.pivots.begin());
  std::vector<PivotJudgement> onData;
  for (std::int32_t j = 1; j <= p; ++j) {
    const auto jj = static_cast<std::size_t>(j - 1);
    if (result.covariance(j, j) != 0.0 || places.excluded(jj)) continue;
    if (inverted[PackedSymmetricMatrix::index(j, j)] == 0.0) {
      result.pivots[jj] = PivotJudgement::NoInformation;
      continue;
    }
    if (input.centred == nullptr && onData.empty()) {
      onData.resize(places.p);
      judgeOnData(centredData(input), p, input.options.held, onData);
    }
    const bool keptOnData = input.centred != nullptr || onData[jj] == PivotJudgement::Fitted;
    result.pivots[jj] = keptOnData ? PivotJudgement::Collinear : PivotJudgement::Aliased;
  }
}

}  // namespace

void NewtonRaphsonFit(const FitInput& input, FitResult& result, FitProgress* progress) {
  result.status = FitStatus::Converged;
  result.collapse = CollapseCause::None;
  std::fill(result.pivots.begin(), result.pivots.end(), PivotJudgement::Fitted);
  result.halvings = 0;
  result.iterations = 0;
  if (input.termCount > result.room()) {
    result.status = FitStatus::SizeLimitExceeded;
    return;
  }
  FitWorkspace places(input);
  if (!places.prepare(input)) {
    result.status = FitStatus::SizeLimitExceeded;
    return;
  }
  std::copy_n(places.onData.begin(), places.p, result.pivots.begin());

  const std::int32_t p = input.termCount;
  const FitOptions& options = input.options;
  const std::span<double> coefficients = result.coefficients;
  const std::span<double> previous = places.previous;
  const std::span<double> step = places.step;
  const LikelihoodTotalsView totals = places.totals();
  double firstLogLikelihood = 0.0;
  double lastLogLikelihood = 0.0;
  std::int32_t firstZeroPivots = 0;

  for (std::int32_t k = 1;; ++k) {
    if (k > kMaxIterations) {
      result.status = FitStatus::IterationLimit;
      return;
    }
    result.iterations = k;
    double objective = places.evaluate(input, coefficients, progress, k);

    // Newton's step trusts l* to be near its quadratic model; where it
    // does not climb, the step of the inverse information replaces it.
    if (places.newtonStepTaken && k > 1 && !climbs(objective, lastLogLikelihood, places)) {
      std::copy(places.scoringStep.begin(), places.scoringStep.end(), step.begin());
      for (std::size_t a = 0; a < places.p; ++a) coefficients[a] = places.base[a] + step[a];
      std::copy_n(coefficients.begin(), p, previous.begin());
      objective = places.evaluate(input, coefficients, progress, k);
    }

    // A step that does not climb is halved, from the coefficients it was
    // taken from, until it does.
    std::int32_t halvings = 0;
    if (options.halveSteps && k > 1) {
      while (!climbs(objective, lastLogLikelihood, places)) {
        if (halvings == kMaxHalvings) {
          std::copy(places.base.begin(), places.base.end(), coefficients.begin());
          result.logLikelihood = lastLogLikelihood;
          result.status = FitStatus::Collapsed;
          result.collapse = CollapseCause::CannotClimb;
          return;
        }
        ++halvings;
        for (std::size_t a = 0; a < places.p; ++a) {
          step[a] = 0.5 * step[a];
          coefficients[a] = places.base[a] + step[a];
        }
        objective = places.evaluate(input, coefficients, progress, k);
      }
      std::copy_n(coefficients.begin(), p, previous.begin());
      result.halvings += halvings;
    }

    // The step's inverse: of the information of the terms that are fitted.
    if (places.restricted) clearHeld(totals.information, p, options.held, places.restrictedInformation);
    const std::span<const double> fitted = places.restricted ? places.restrictedInformation : places.information;
    const PackedInverseOutcome inversion =
        invertSymmetricPacked(fitted, p, result.covariance.entries, places.work, input.pivots);
    if (inversion.fault != 0) {
      result.status = FitStatus::FactorisationFailed;
      return;
    }
    if (k == 1) {
      firstLogLikelihood = objective;
      firstZeroPivots = inversion.rankDeficiency;
      result.logLikelihoodStart = objective;
    }
    // A zero pivot leaves a zero row and column, and so a zero step: the
    // rank deficiency itself is not needed.
    const std::span<const double> c = result.covariance.entries;
    std::span<const double> direction = totals.score;
    if (places.firth) {
      // The penalty is that of all the terms, held or not.
      std::span<const double> full = c;
      if (places.restricted) {
        if (invertSymmetricPacked(places.information, p, places.fullInverse, places.work, input.pivots).fault != 0) {
          result.status = FitStatus::FactorisationFailed;
          return;
        }
        full = places.fullInverse;
      }
      penalise(p, totals.score, full, places.thirdMoments, places.penalisedScore);
      direction = places.penalisedScore;
    }
    if (options.halveSteps || places.firth) std::copy_n(coefficients.begin(), p, places.base.begin());
    multiplyPacked(c, p, direction, step);
    // The score statistic is the plain one, penalty or not.
    if (k == 1) {
      std::span<const double> plain = step;
      if (places.firth) {
        multiplyPacked(c, p, totals.score, places.plainStep);
        plain = places.plainStep;
      }
      result.scoreStatistic = quadraticForm(plain, totals.score, p);
    }
      if (places.firth) {
      // Newton's differences evaluate elsewhere: what the report takes from
      // this point is taken above.
      std::copy_n(step.begin(), p, places.scoringStep.begin());
      places.newtonStepTaken = newtonStep(input, places, coefficients, c, inversion.rankDeficiency, step, progress, k);
      // A step whose rise of l* to first order is below its rounding is
      // rounding itself: taken, it would wander about a coefficient whose
      // maximum is 0 at relative changes that never meet the criterion.
      if (quadraticForm(step, places.penalisedScore, p) <= kUnmeasurableRise * (1.0 + std::abs(objective))) {
        std::fill_n(step.begin(), p, 0.0);
      }
    }
    for (std::int32_t a = 0; a < p; ++a) {
      const auto aa = static_cast<std::size_t>(a);
      coefficients[aa] = coefficients[aa] + step[aa];
    }
    const double rise = objective - firstLogLikelihood;
    lastLogLikelihood = objective;
    result.logLikelihood = objective;

    // A coefficient that is not a number, or infinite, makes the criterion
    // not a number, which never meets the tolerance: such a fit ends at the
    // iteration limit instead of looking converged.
    double criterion = 0.0;
    for (std::int32_t a = 0; a < p; ++a) {
      const auto aa = static_cast<std::size_t>(a);
      const double value = coefficients[aa];
      if (value != 0.0) {
        const double change = std::abs((value - previous[aa]) / value);
        if (std::isnan(change) || change > criterion) {
          criterion = change;
        }
      }
    }
    const bool meetsTolerance = criterion <= input.tolerance;
    if (progress != nullptr) {
      const std::span<const double> estimates(coefficients.data(), static_cast<std::size_t>(p));
      progress->iterated({k, criterion, meetsTolerance, estimates});
    }
    if (meetsTolerance) {
      judgePivots(input, places, fitted, result);
      result.collapse = collapse(objective, firstLogLikelihood, inversion.rankDeficiency, firstZeroPivots);
      if (result.collapse != CollapseCause::None) {
        result.status = FitStatus::Collapsed;
        return;
      }
      result.lrStatistic = 2.0 * rise;
      result.status = FitStatus::Converged;
      if (places.firth && !places.restricted) takeAtEstimate(input, places, result, firstLogLikelihood);
      return;
    }
    std::copy_n(coefficients.begin(), p, previous.begin());
  }
}

}  // namespace pellucida
