// Runs code with or without the four-lane computation, so that the tests
// cover, on any processor, what a processor without AVX2 runs.
#pragma once

#include "estimation/lane_values.h"

namespace pellucida::testing_support {

class LaneSetting {
 public:
  explicit LaneSetting(bool fourLanes) : saved_(lanes::fourLanesAllowed()) { lanes::fourLanesAllowed() = fourLanes; }
  ~LaneSetting() { lanes::fourLanesAllowed() = saved_; }
  LaneSetting(const LaneSetting&) = delete;
  LaneSetting& operator=(const LaneSetting&) = delete;

 private:
  bool saved_;
};

}  // namespace pellucida::testing_support
