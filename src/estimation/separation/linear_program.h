// Linear programs of a few variables over a cone of very many rows:
// maximise c.x subject to r.x >= 0 for every row r of the cone and
// -1 <= x_k <= 1, by the dual simplex method on a basis of as many rows as
// there are variables. The rows come from an oracle, so that a cone of a
// vast number of rows (one for every pair of a case and a control of a
// stratum) is never written out. The derivation is in docs/separation.md.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pellucida {

// The rows of a cone {x : r.x >= 0 for every row r}.
class ConeRows {
 public:
  virtual ~ConeRows() = default;
  // Looks for a row r that x violates beyond the rounding of r.x itself
  // (the oracle's own tolerance). With `firstInOrder`, the violated row
  // that comes first in a fixed order of all the rows; otherwise the one
  // that x violates most for the row's length. Writes the row into `row`
  // (one entry per variable) and its place in the order into `key`; returns
  // false when x violates no row.
  virtual bool violatedRow(std::span<const double> x, bool firstInOrder, std::span<double> row,
                           std::uint64_t& key) = 0;
};

enum class ConeProgramStatus : std::int32_t {
  Optimal = 0,
  IterationLimit = 1,
  // The basis lost its rank, or its multipliers their sign, in rounding.
  Unsettled = 2,
};

// A basis of the dual simplex method: as many rows as variables, each held
// as g.x <= bound (the box's sides with bound 1, the cone's rows negated
// with bound 0) under its key (the box's sides first, then the oracle's
// keys after them).
struct ConeBasis {
  std::vector<double> rows;  // one after the other
  std::vector<double> bounds;
  std::vector<std::uint64_t> keys;
};

struct ConeProgramResult {
  ConeProgramStatus status = ConeProgramStatus::Optimal;
  std::vector<double> x;  // an optimal point (the last one reached when not Optimal)
  double value = 0.0;     // objective.x
  std::int32_t iterations = 0;
  ConeBasis basis;  // where the method ended
};

// The iterations after which a program of `variables` variables is given up.
std::int32_t coneProgramIterationLimit(std::int32_t variables);

// Maximises objective.x over the cone within the box |x_k| <= 1 (x = 0 is
// always feasible, so the program always has an optimum). `objective` has
// one entry per variable. The method starts from `start` when given, the
// basis where a program of the same objective ended over fewer rows (its
// multipliers are then still of the right sign), otherwise from the corner
// of the box that the objective points to.
ConeProgramResult maximiseOverCone(std::span<const double> objective, ConeRows& rows, std::int32_t iterationLimit,
                                   const ConeBasis* start = nullptr);

}  // namespace pellucida
