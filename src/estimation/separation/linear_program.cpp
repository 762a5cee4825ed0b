#include "estimation/separation/linear_program.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace pellucida {
namespace {

// Every x lies in the box, so the box is the scale of x: a bound exceeded
// by less than this is met.
constexpr double kBoxTolerance = 1.0e-9;
// In the ratio test an entry of B^-T g counts only above this share of the
// largest: smaller ones are rounding, and dividing by them would blow up.
constexpr double kPivotShare = 1.0e-9;
// A pivot of the factorisation below this share of the matrix's largest
// entry leaves the basis singular.
constexpr double kSingularShare = 1.0e-13;
// Multipliers are non-negative by construction; recomputed afresh they may
// come out a rounding below zero, but not by this share of their scale.
constexpr double kSignShare = 1.0e-7;
// Ratios this close count as tied.
constexpr double kRatioShare = 1.0e-12;

// The LU factors, with partial pivoting, of a square matrix held by rows.
class DenseFactors {
 public:
  explicit DenseFactors(std::size_t n) : n_(n), lu_(n * n), order_(n), work_(n) {}

  // False when a pivot is negligible against the matrix's largest entry.
  bool factor(std::span<const double> matrix) {
    std::copy(matrix.begin(), matrix.end(), lu_.begin());
    double largest = 0.0;
    for (const double entry : lu_) largest = std::max(largest, std::fabs(entry));
    for (std::size_t i = 0; i < n_; ++i) order_[i] = i;
    for (std::size_t k = 0; k < n_; ++k) {
      std::size_t pivotRow = k;
      for (std::size_t i = k + 1; i < n_; ++i) {
        if (std::fabs(at(i, k)) > std::fabs(at(pivotRow, k))) pivotRow = i;
      }
      if (!(std::fabs(at(pivotRow, k)) > kSingularShare * largest)) return false;
      if (pivotRow != k) {
        std::swap_ranges(lu_.begin() + static_cast<std::ptrdiff_t>(k * n_),
                         lu_.begin() + static_cast<std::ptrdiff_t>((k + 1) * n_),
                         lu_.begin() + static_cast<std::ptrdiff_t>(pivotRow * n_));
        std::swap(order_[k], order_[pivotRow]);
      }
      for (std::size_t i = k + 1; i < n_; ++i) {
        const double multiplier = at(i, k) / at(k, k);
        at(i, k) = multiplier;
        for (std::size_t j = k + 1; j < n_; ++j) at(i, j) -= multiplier * at(k, j);
      }
    }
    return true;
  }

  // Replaces b by the solution of M z = b.
  void solve(std::span<double> b) {
    for (std::size_t i = 0; i < n_; ++i) work_[i] = b[order_[i]];
    for (std::size_t i = 0; i < n_; ++i) {
      for (std::size_t j = 0; j < i; ++j) work_[i] -= at(i, j) * work_[j];
    }
    for (std::size_t i = n_; i-- > 0;) {
      for (std::size_t j = i + 1; j < n_; ++j) work_[i] -= at(i, j) * work_[j];
      work_[i] /= at(i, i);
    }
    std::copy(work_.begin(), work_.end(), b.begin());
  }

  // Replaces b by the solution of M^T z = b.
  void solveTransposed(std::span<double> b) {
    for (std::size_t i = 0; i < n_; ++i) {
      double value = b[i];
      for (std::size_t j = 0; j < i; ++j) value -= at(j, i) * work_[j];
      work_[i] = value / at(i, i);
    }
    for (std::size_t i = n_; i-- > 0;) {
      for (std::size_t j = i + 1; j < n_; ++j) work_[i] -= at(j, i) * work_[j];
    }
    for (std::size_t i = 0; i < n_; ++i) b[order_[i]] = work_[i];
  }

 private:
  double& at(std::size_t i, std::size_t j) { return lu_[i * n_ + j]; }

  std::size_t n_;
  std::vector<double> lu_;
  std::vector<std::size_t> order_;  // row i of the factors is row order_[i] of M
  std::vector<double> work_;
};

double dot(std::span<const double> a, std::span<const double> b) {
  double sum = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) sum += a[k] * b[k];
  return sum;
}

// The row that enters the basis: g.x <= bound, g = +-e_k with bound 1 for a
// side of the box, g = -r with bound 0 for a row r of the cone.
struct Entering {
  bool found = false;
  std::uint64_t key = 0;
  double violation = 0.0;  // for the length of the row
  std::vector<double> row;
  double bound = 0.0;
};

// Sets multipliers a rounding below zero to zero; false when one is below
// zero by more than rounding.
bool keepSigns(std::span<double> y, double scale) {
  double largest = scale;
  for (const double multiplier : y) largest = std::max(largest, multiplier);
  bool kept = true;
  for (double& multiplier : y) {
    kept = kept && !(multiplier < -kSignShare * largest);
    multiplier = std::max(multiplier, 0.0);
  }
  return kept;
}

// The side of the box (key 2k for x_k <= 1, 2k+1 for -x_k <= 1) that x
// exceeds most, or under Bland's rule first, among those not in the basis.
void exceededSide(std::span<const double> x, const std::vector<char>& boxInBasis, bool bland, Entering& entering) {
  for (std::size_t k = 0; k < x.size(); ++k) {
    for (const bool upper : {true, false}) {
      const std::uint64_t key = 2 * k + (upper ? 0 : 1);
      const double excess = (upper ? x[k] : -x[k]) - 1.0;
      if (boxInBasis[key] != 0 || !(excess > kBoxTolerance)) continue;
      if (!entering.found || excess > entering.violation) {
        entering.found = true;
        entering.key = key;
        entering.violation = excess;
        std::fill(entering.row.begin(), entering.row.end(), 0.0);
        entering.row[k] = upper ? 1.0 : -1.0;
        entering.bound = 1.0;
      }
      if (bland) return;
    }
  }
}

// The ratio test: the basis row (its place; n when none) whose multiplier
// y_i reaches zero first as the entering row's multiplier grows, u = B^-T g
// being the rate at which each falls; ties go to the larger u_i, or under
// Bland's rule to the first key. `ratio` is its y_i / u_i.
std::size_t leavingRow(std::span<const double> u, std::span<const double> y, std::span<const std::uint64_t> keys,
                       bool bland, double& ratio) {
  double largestEntry = 0.0;
  for (const double entry : u) largestEntry = std::max(largestEntry, std::fabs(entry));
  const std::size_t n = u.size();
  std::size_t leaving = n;
  for (std::size_t i = 0; i < n; ++i) {
    if (!(u[i] > kPivotShare * largestEntry)) continue;
    const double candidate = y[i] / u[i];
    const bool tied = leaving < n && candidate <= ratio * (1.0 + kRatioShare) && candidate >= ratio * (1.0 - kRatioShare);
    const bool better = leaving == n || (!tied && candidate < ratio) ||
                        (tied && (bland ? keys[i] < keys[leaving] : u[i] > u[leaving]));
    if (better) {
      leaving = i;
      ratio = candidate;
    }
  }
  return leaving;
}

}  // namespace

std::int32_t coneProgramIterationLimit(std::int32_t variables) { return 1000 + 100 * std::max(variables, 0); }

// The dual simplex method on the form max c.x subject to g_i.x <= h_i. A
// basis is n rows B whose multipliers y (B^T y = c) are all non-negative;
// its point x solves B x = h. A row that x violates enters; the ratio test
// on y = B^-T c against u = B^-T g chooses the row that leaves, so that y
// stays non-negative. The start is the corner of the box that c points to.
// Degenerate steps (a ratio of zero) are allowed n in a row; then Bland's
// rule (the first violated row in the oracle's order enters, the first
// tied row leaves) takes over until a step makes progress, which rules out
// cycling. The factors are computed afresh at every step: n is small.
ConeProgramResult maximiseOverCone(std::span<const double> objective, ConeRows& rows, std::int32_t iterationLimit,
                                   const ConeBasis* start) {
  const std::size_t n = objective.size();
  ConeProgramResult result;
  result.x.assign(n, 0.0);
  if (n == 0) return result;
  const std::uint64_t firstConeKey = 2 * static_cast<std::uint64_t>(n);
  double objectiveScale = 0.0;
  for (const double entry : objective) objectiveScale = std::max(objectiveScale, std::fabs(entry));

  ConeBasis& basis = result.basis;
  std::vector<char> boxInBasis(2 * n, 0);
  const auto startAt = [&](const ConeBasis* given) {
    if (given != nullptr) {
      basis = *given;
    } else {
      basis.rows.assign(n * n, 0.0);
      basis.bounds.assign(n, 1.0);
      basis.keys.resize(n);
      for (std::size_t k = 0; k < n; ++k) {
        const bool upper = objective[k] >= 0.0;
        basis.rows[k * n + k] = upper ? 1.0 : -1.0;
        basis.keys[k] = 2 * k + (upper ? 0 : 1);
      }
    }
    std::fill(boxInBasis.begin(), boxInBasis.end(), 0);
    for (const std::uint64_t key : basis.keys) {
      if (key < firstConeKey) boxInBasis[key] = 1;
    }
  };
  bool warm = start != nullptr && start->keys.size() == n && start->rows.size() == n * n && start->bounds.size() == n;
  startAt(warm ? start : nullptr);

  DenseFactors factors(n);
  std::vector<double> x(n);
  std::vector<double> y(n);
  std::vector<double> u(n);
  std::vector<double> coneRow(n);
  Entering entering;
  entering.row.assign(n, 0.0);
  std::int32_t degenerateRun = 0;
  bool bland = false;
  for (std::int32_t iteration = 0;; ++iteration) {
    result.iterations = iteration;
    const bool factored = factors.factor(basis.rows);
    if (!factored && warm) {
      warm = false;
      startAt(nullptr);
      continue;
    }
    if (!factored) {
      result.status = ConeProgramStatus::Unsettled;
      return result;
    }
    std::copy(basis.bounds.begin(), basis.bounds.end(), x.begin());
    factors.solve(x);
    if (!std::all_of(x.begin(), x.end(), [](double coordinate) { return std::isfinite(coordinate); })) {
      result.status = ConeProgramStatus::Unsettled;
      return result;
    }
    std::copy(x.begin(), x.end(), result.x.begin());
    result.value = dot(objective, x);
    std::copy(objective.begin(), objective.end(), y.begin());
    factors.solveTransposed(y);
    if (!keepSigns(y, objectiveScale)) {
      // A start that does not fit the objective is dropped for the box's corner.
      if (warm) {
        warm = false;
        startAt(nullptr);
        continue;
      }
      result.status = ConeProgramStatus::Unsettled;
      return result;
    }
    warm = false;

    // The entering row: the first violated one in order under Bland's
    // rule, otherwise the most violated for its length.
    entering.found = false;
    exceededSide(x, boxInBasis, bland, entering);
    std::uint64_t coneKey = 0;
    if (!(bland && entering.found) && rows.violatedRow(x, bland, coneRow, coneKey)) {
      const double length = std::sqrt(dot(coneRow, coneRow));
      const double violation = -dot(coneRow, x) / length;
      if (!entering.found || (!bland && violation > entering.violation)) {
        entering.found = true;
        entering.key = firstConeKey + coneKey;
        entering.violation = violation;
        for (std::size_t k = 0; k < n; ++k) entering.row[k] = -coneRow[k];
        entering.bound = 0.0;
      }
    }
    if (!entering.found) return result;
    // A row of the basis holds with equality; one that seems violated
    // shows only that rounding has outgrown the oracle's tolerance.
    if (std::find(basis.keys.begin(), basis.keys.end(), entering.key) != basis.keys.end()) {
      result.status = ConeProgramStatus::Unsettled;
      return result;
    }
    if (iteration >= iterationLimit) {
      result.status = ConeProgramStatus::IterationLimit;
      return result;
    }

    std::copy(entering.row.begin(), entering.row.end(), u.begin());
    factors.solveTransposed(u);
    double ratio = 0.0;
    const std::size_t leaving = leavingRow(u, y, basis.keys, bland, ratio);
    if (leaving == n) {
      // The dual is unbounded: the box and the cone would have no point in
      // common, which x = 0 contradicts. Only rounding leads here.
      result.status = ConeProgramStatus::Unsettled;
      return result;
    }
    if (ratio <= kRatioShare * std::max(objectiveScale, *std::max_element(y.begin(), y.end()))) {
      ++degenerateRun;
      if (degenerateRun > static_cast<std::int32_t>(n)) bland = true;
    } else {
      degenerateRun = 0;
      bland = false;
    }
    if (basis.keys[leaving] < firstConeKey) boxInBasis[basis.keys[leaving]] = 0;
    if (entering.key < firstConeKey) boxInBasis[entering.key] = 1;
    std::copy(entering.row.begin(), entering.row.end(), basis.rows.begin() + static_cast<std::ptrdiff_t>(leaving * n));
    basis.bounds[leaving] = entering.bound;
    basis.keys[leaving] = entering.key;
  }
}

}  // namespace pellucida
