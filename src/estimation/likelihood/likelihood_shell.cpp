#include "estimation/likelihood/likelihood_shell.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace pellucida {

namespace shell {

bool checkModel(std::int32_t p, const StrataData& data, const LikelihoodTotalsView& totals) {
  if (p < 0 || p > kMaxExtendedTerms || data.rowWidth < 0 || data.termOrder.size() < static_cast<std::size_t>(p) ||
      totals.score.size() < static_cast<std::size_t>(p) ||
      totals.information.size() < PackedSymmetricMatrix::packedEntries(p)) {
    std::abort();  // the fit validates its input before any stratum is visited
  }
  bool inOrder = data.rowWidth == p;
  for (std::int32_t j = 0; j < p; ++j) {
    const std::int32_t position = data.termOrder[static_cast<std::size_t>(j)];
    if (position < 1 || position > data.rowWidth) {
      std::abort();
    }
    inOrder = inOrder && position == j + 1;
  }
  return inOrder;
}

void checkStrata(std::span<const StratumExtent> strata, const StrataData& data, std::int32_t mostRecords) {
  for (const StratumExtent& stratum : strata) {
    const std::int32_t n = stratum.recordCount;
    const std::int32_t m = stratum.leadingCount;
    if (m < 0 || n < m || n > mostRecords || stratum.first < 0 ||
        (static_cast<std::size_t>(stratum.first) + static_cast<std::size_t>(n)) *
                static_cast<std::size_t>(data.rowWidth) >
            data.rows.size()) {
      std::abort();  // the fit validates its input before any stratum is visited
    }
  }
}

}  // namespace shell

namespace {

// Whether a term's values lie far from zero beside their spread. A term of
// one value is not far for that (the enumeration looks at what it adds to
// the linear predictors); not a number or infinite is never far: such
// values stay as they are.
inline bool farBesideSpread(bool constant, double origin, double spread) {
  return !constant && std::abs(origin) > kFarFromZeroRatio * spread;
}

}  // namespace

std::uint64_t examineStratum(std::int32_t p, const StrataData& data, bool inOrder, const StratumExtent& stratum) {
  const std::int32_t n = stratum.recordCount;
  const auto width = static_cast<std::size_t>(data.rowWidth);
  const double* const rows = data.rows.data() + static_cast<std::size_t>(stratum.first) * width;
  std::uint64_t found = kExaminedBit;
  bool far = false;
  if (n == 2 && inOrder) {
    // A pair, the commonest stratum, its two rows side by side.
    for (std::int32_t j = 0; j < p; ++j) {
      const double origin = rows[j];
      const double value = rows[width + static_cast<std::size_t>(j)];
      const bool constant = value == origin;
      found |= static_cast<std::uint64_t>(constant) << j;
      far |= farBesideSpread(constant, origin, std::abs(value - origin));
    }
    return found | (far ? kFarFromZeroBit : 0);
  }
  for (std::int32_t j = 0; j < p; ++j) {
    const double* const column = rows + (data.termOrder[static_cast<std::size_t>(j)] - 1);
    const double origin = column[0];
    bool constant = true;
    double spread = 0.0;
    for (std::int32_t r = 1; r < n; ++r) {
      const double value = column[static_cast<std::size_t>(r) * width];
      constant &= value == origin;
      const double distance = std::abs(value - origin);
      spread = distance > spread ? distance : spread;
    }
    found |= static_cast<std::uint64_t>(constant) << j;
    far |= farBesideSpread(constant, origin, spread);
  }
  return found | (far ? kFarFromZeroBit : 0);
}

}  // namespace pellucida
