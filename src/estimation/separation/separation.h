// Whether the conditional maximum likelihood estimate exists, decided
// exactly by linear programs over directions, and which coefficients go to
// plus or minus infinity in every maximising sequence when it does not.
// The derivation and the tolerances are in docs/separation.md.
#pragma once

#include <cstdint>
#include <vector>

#include "estimation/fit_types.h"

namespace pellucida {

enum class SeparationStatus : std::int32_t {
  Decided = 0,
  // The strata, the rows or the term order do not fit each other.
  InvalidInput = 1,
  // A term value is not a finite number, or a linear program did not settle
  // (its iteration limit, a basis that lost its rank in rounding, or answers
  // that contradict each other): nothing can be said beyond the fit's own
  // failure.
  Unsettled = 2,
};

// Everything is in the sign convention of the fit: that of the leading group
// of every stratum (the cases under CASES, the controls under CONTROLS).
struct SeparationResult {
  SeparationStatus status = SeparationStatus::Decided;
  // False when some direction d puts every leading record's x.d at or above
  // every trailing record's x.d in its stratum, in every stratum, and
  // strictly above for some pair: the log-likelihood then rises along d
  // forever and has no maximum.
  bool estimateExists = true;
  // Per coefficient (coefficient j at index j-1): +1 when it goes to plus
  // infinity in every maximising sequence, -1 when to minus infinity, 0
  // otherwise; always 0 when the estimate exists, and for a term constant
  // within every stratum (aliased).
  std::vector<std::int32_t> infinite;
  // Per coefficient: a direction as above, strict on every pair that any
  // such direction separates (its length means nothing); all zero when the
  // estimate exists, or in the rare case that rounding kept the direction
  // found from checking out.
  std::vector<double> direction;
  // The pairs of a leading and a trailing record of one stratum, and those
  // of them that the direction separates (x_a.d > x_b.d).
  std::int64_t pairs = 0;
  std::int64_t separatedPairs = 0;
};

// Decides for the data as the fit receives them; prints nothing.
SeparationResult findSeparation(const FitInput& input);

}  // namespace pellucida
