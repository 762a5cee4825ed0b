/*
 * Adds c times one row of counts into another, in vector lanes: addRow picks at run time between a
 * four-lane body, kept in its own non-inlined function marked PELLUCIDA_FOUR_LANES, and a two-lane
 * body inlined in place.
 */
#include "estimation/exact/exact_count_stores.h"

#include "estimation/lane_values.h"

namespace pellucida::exact_counting {

namespace {

using lanes::LaneValue;

template <std::int32_t kLanes>
[[gnu::always_inline]] inline void addRowInLanes(double* out, const double* in, std::size_t length, double c) {
  LaneValue<kLanes> factor;
  lanes::splatLanes<kLanes>(factor, c);
  std::size_t x = 0;
  // Whole blocks of kLanes go through the lanes and the tail goes one by one: length 10 with four
  // lanes gives 8 in lanes and 2 after.
  for (; x + kLanes <= length; x += kLanes) {
    LaneValue<kLanes> sum;
    LaneValue<kLanes> term;
    lanes::loadLanes<kLanes>(sum, out + x);
    lanes::loadLanes<kLanes>(term, in + x);
    sum += factor * term;
    lanes::storeLanes<kLanes>(out + x, sum);
  }
  for (; x < length; ++x) out[x] += c * in[x];
}

[[gnu::noinline]] PELLUCIDA_FOUR_LANES void addRowInFourLanes(double* out, const double* in, std::size_t length,
                                                             double c) {
  addRowInLanes<4>(out, in, length, c);
}

}  // namespace

void addRow(double* out, const double* in, std::size_t length, double c) {
  // Rows under 8 long, or without four lanes, take the two-lane path.
  if (length >= 8 && lanes::fourLanesAvailable()) {
    addRowInFourLanes(out, in, length, c);
  } else {
    addRowInLanes<2>(out, in, length, c);
  }
}

}  // namespace pellucida::exact_counting
