// Which terms the data make combinations of the others within the matched
// sets, judged once on the data rather than on the information of a fit,
// whose rounding grows with the terms' distance from zero; and which are
// too small to use.
#pragma once

#include <cstdint>
#include <span>

#include "estimation/fit_types.h"

namespace pellucida {

// The within-set cross-products of the input's terms and the terms too
// small to use (CentredData). Not finite sums where a value is not finite.
CentredData centredData(const FitInput& input);

// For each term not held (held[j] == 0, or `held` empty): NoInformation when
// it does not vary within any stratum with both groups, TooSmall when its
// values differ too little to use, Aliased when, measured on the
// cross-products scaled to a unit diagonal, what it adds to the usable
// terms before it is within 2^-39 of its own; Fitted otherwise, and for
// the held terms. Every term Fitted when the cross-products are not finite.
void judgeOnData(const CentredData& centred, std::int32_t p, std::span<const std::uint8_t> held,
                 std::span<PivotJudgement> judgement);

}  // namespace pellucida
