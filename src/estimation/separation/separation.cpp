#include "estimation/separation/separation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <span>

#include "estimation/separation/linear_program.h"

namespace pellucida {
namespace {

// Two linear predictors of one stratum count as tied when they differ by no
// more than a share (the tie share) of the largest sum |x_1| D_1 + ... +
// |x_p| D_p among the records compared, the terms scaled and centred on one
// record of the stratum, where D_k is |d_k| but at least kCoordinateShare
// of the largest |d_k|. Rounding in the sum itself is some p times 1e-16; d
// comes from the factors of a basis, whose rounding is relative to its
// largest coordinate, and may lose a few digits more. Differences below the
// share are ties that data cannot tell from an order. Where the programs
// cannot settle at the first share (terms that vary in their tenth digit
// and beyond), they are run again at the second.
constexpr double kTieShares[] = {1.0e-9, 1.0e-7};
constexpr double kCoordinateShare = 1.0e-3;
// A coordinate of a direction whose largest coordinate is 1 tells its sign
// only beyond this; nearer zero the question goes to a search of its own.
constexpr double kWitnessMargin = 1.0e-6;

// A stratum of more than one pair, or what is left of one: its members
// from `begin` on, the leading ones first. Every leading member is paired
// with every trailing one.
struct PairBlock {
  std::int32_t begin = 0;
  std::int32_t leading = 0;
  std::int32_t trailing = 0;
};

// The pairs a search holds: single pairs (strata of one case and one
// control, each held as the difference of its two records) and blocks.
struct PairSet {
  std::vector<std::int32_t> singles;  // records holding a difference, ascending
  std::vector<std::int64_t> copies;   // per single: the equal pairs it stands for
  std::vector<std::int32_t> members;  // records of the blocks
  std::vector<PairBlock> blocks;

  std::int64_t pairs() const {
    std::int64_t count = 0;
    for (const std::int64_t c : copies) count += c;
    for (const PairBlock& block : blocks) count += static_cast<std::int64_t>(block.leading) * block.trailing;
    return count;
  }
  std::span<const std::int32_t> membersOf(const PairBlock& block) const {
    return std::span<const std::int32_t>(members).subspan(static_cast<std::size_t>(block.begin),
                                                          static_cast<std::size_t>(block.leading + block.trailing));
  }
};

// The term values the programs see. The coefficients of the terms that vary
// within some stratum become the variables; each stratum with both groups
// is centred on its first trailing record, and each variable is divided by
// the power of two at or above its largest range within a stratum (which
// changes no digit).
struct ScaledRecords {
  std::int32_t width = 0;
  std::vector<std::int32_t> coefficient;  // per variable: its coefficient, from 0
  std::vector<int> scaleExponent;         // per variable: e of its scale 2^e
  std::vector<double> values;             // a row of `width` per record
  PairSet pairs;
  std::int64_t pairCount = 0;
  std::int64_t idlePairs = 0;  // pairs of strata whose records are all alike
  double tieShare = kTieShares[0];

  std::int32_t recordCount() const {
    return width == 0 ? 0 : static_cast<std::int32_t>(values.size() / static_cast<std::size_t>(width));
  }
  std::span<const double> record(std::int32_t r) const {
    return std::span<const double>(values).subspan(static_cast<std::size_t>(r) * static_cast<std::size_t>(width),
                                                   static_cast<std::size_t>(width));
  }
};

bool fitsTogether(const FitInput& input) {
  const std::int32_t p = input.termCount;
  if (input.stratumCount < 0 || p < 0 || input.recordCount < 0 ||
      input.leadingCount.size() < static_cast<std::size_t>(input.stratumCount) ||
      input.trailingCount.size() < static_cast<std::size_t>(input.stratumCount) ||
      input.termOrder.size() < static_cast<std::size_t>(p) || input.rowWidth < 0 ||
      input.rows.size() < static_cast<std::size_t>(input.recordCount) * static_cast<std::size_t>(input.rowWidth)) {
    return false;
  }
  std::int64_t records = 0;
  for (std::size_t s = 0; s < static_cast<std::size_t>(input.stratumCount); ++s) {
    if (input.leadingCount[s] < 0 || input.trailingCount[s] < 0) return false;
    records += static_cast<std::int64_t>(input.leadingCount[s]) + input.trailingCount[s];
  }
  if (records > input.recordCount) return false;
  for (std::size_t j = 0; j < static_cast<std::size_t>(p); ++j) {
    if (input.termOrder[j] < 1 || input.termOrder[j] > input.rowWidth) return false;
  }
  return true;
}

// Calls visit(first record, leading, trailing) for every stratum with both
// groups.
template <typename Visit>
void forEachComparedStratum(const FitInput& input, Visit visit) {
  std::int32_t first = 0;
  for (std::size_t s = 0; s < static_cast<std::size_t>(input.stratumCount); ++s) {
    const std::int32_t leading = input.leadingCount[s];
    const std::int32_t trailing = input.trailingCount[s];
    if (leading > 0 && trailing > 0) visit(first, leading, trailing);
    first += leading + trailing;
  }
}

std::uint64_t mixed(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Keeps one single of each difference, standing for all singles equal to
// it (their copies added); false when no two were equal.
bool mergeEqualSingles(ScaledRecords& data) {
  PairSet& pairs = data.pairs;
  std::size_t capacity = 1;
  while (capacity < 2 * pairs.singles.size()) capacity <<= 1;
  std::vector<std::int32_t> slots(capacity, -1);  // a place of `kept`
  std::vector<std::int32_t> kept;
  std::vector<std::int64_t> keptCopies;
  for (std::size_t i = 0; i < pairs.singles.size(); ++i) {
    const std::span<const double> difference = data.record(pairs.singles[i]);
    std::uint64_t hash = 0;
    for (const double value : difference) {
      std::uint64_t bits = 0;
      std::memcpy(&bits, &value, sizeof bits);
      hash = mixed(hash ^ bits);
    }
    for (std::size_t slot = hash & (capacity - 1);; slot = (slot + 1) & (capacity - 1)) {
      if (slots[slot] < 0) {
        slots[slot] = static_cast<std::int32_t>(kept.size());
        kept.push_back(pairs.singles[i]);
        keptCopies.push_back(pairs.copies[i]);
        break;
      }
      const auto place = static_cast<std::size_t>(slots[slot]);
      const std::span<const double> other = data.record(kept[place]);
      if (std::equal(difference.begin(), difference.end(), other.begin())) {
        keptCopies[place] += pairs.copies[i];
        break;
      }
    }
  }
  if (kept.size() == pairs.singles.size()) return false;
  pairs.singles = std::move(kept);
  pairs.copies = std::move(keptCopies);
  return true;
}

// False when a term value or a difference of two is not finite. The
// differences of every term go into `values` first, as wide as the model;
// the columns of the terms that vary are then scaled and closed up in
// place, and strata whose records are all alike dropped.
bool scaleRecords(const FitInput& input, ScaledRecords& data) {
  const auto p = static_cast<std::size_t>(input.termCount);
  const auto rowWidth = static_cast<std::size_t>(input.rowWidth);
  std::vector<std::size_t> column(p);
  for (std::size_t j = 0; j < p; ++j) column[j] = static_cast<std::size_t>(input.termOrder[j] - 1);
  struct Kept {
    std::int32_t first;  // the stratum's first record in the input
    std::size_t start;   // its first kept record in `values`
    std::int32_t leading;
    std::int32_t trailing;
    std::int32_t kept;  // records kept: a single pair keeps only its leading one
  };
  std::vector<Kept> strata;
  std::size_t keptRecords = 0;
  forEachComparedStratum(input, [&](std::int32_t first, std::int32_t leading, std::int32_t trailing) {
    const std::int32_t kept = leading == 1 && trailing == 1 ? 1 : leading + trailing;
    strata.push_back({first, keptRecords, leading, trailing, kept});
    keptRecords += static_cast<std::size_t>(kept);
    data.pairCount += static_cast<std::int64_t>(leading) * trailing;
  });
  std::vector<double>& values = data.values;
  values.resize(keptRecords * p);
  std::vector<double> low(p);
  std::vector<double> high(p);
  std::vector<double> range(p, 0.0);
  double poison = 0.0;  // not a number once a value is not finite
  for (const Kept& stratum : strata) {
    // Centred on the first trailing record: that of a single pair is all
    // zeros, and its range in each term the size of the leading record's.
    const double* centre = input.rows.data() + static_cast<std::size_t>(stratum.first + stratum.leading) * rowWidth;
    double* out = values.data() + stratum.start * p;
    if (stratum.kept == 1) {
      const double* row = input.rows.data() + static_cast<std::size_t>(stratum.first) * rowWidth;
      for (std::size_t j = 0; j < p; ++j) {
        const double value = row[column[j]] - centre[column[j]];
        poison += value * 0.0;
        range[j] = std::max(range[j], std::fabs(value));
        out[j] = value;
      }
      continue;
    }
    std::fill(low.begin(), low.end(), 0.0);
    std::fill(high.begin(), high.end(), 0.0);
    for (std::int32_t r = stratum.first; r < stratum.first + stratum.kept; ++r) {
      const double* row = input.rows.data() + static_cast<std::size_t>(r) * rowWidth;
      for (std::size_t j = 0; j < p; ++j, ++out) {
        const double value = row[column[j]] - centre[column[j]];
        poison += value * 0.0;
        low[j] = std::min(low[j], value);
        high[j] = std::max(high[j], value);
        *out = value;
      }
    }
    for (std::size_t j = 0; j < p; ++j) range[j] = std::max(range[j], high[j] - low[j]);
  }
  if (!std::isfinite(poison)) return false;
  // Scaled by the exponent itself: 2^-e of a range below 2^-1022 (a
  // subnormal term, 1E-310 times an exposure) is beyond the doubles, and
  // multiplying by it would make the values infinite.
  for (std::size_t j = 0; j < p; ++j) {
    if (!std::isfinite(range[j])) return false;
    if (range[j] > 0.0) {
      int exponent = 0;
      std::frexp(range[j], &exponent);
      data.coefficient.push_back(static_cast<std::int32_t>(j));
      data.scaleExponent.push_back(exponent);
    }
  }
  const std::size_t width = data.coefficient.size();
  data.width = static_cast<std::int32_t>(width);
  std::size_t written = 0;  // records
  for (const Kept& stratum : strata) {
    const std::int32_t kept = stratum.kept;
    const std::size_t start = written;
    bool alike = true;
    for (std::size_t r = stratum.start; r < stratum.start + static_cast<std::size_t>(kept); ++r, ++written) {
      for (std::size_t k = 0; k < width; ++k) {
        // Adding +0 turns a -0 into +0, so that equal differences have equal bits.
        const double value =
            std::ldexp(values[r * p + static_cast<std::size_t>(data.coefficient[k])], -data.scaleExponent[k]) + 0.0;
        alike = alike && value == 0.0;
        values[written * width + k] = value;
      }
    }
    if (alike) {
      data.idlePairs += static_cast<std::int64_t>(stratum.leading) * stratum.trailing;
      written = start;
    } else if (kept == 1) {
      data.pairs.singles.push_back(static_cast<std::int32_t>(start));
      data.pairs.copies.push_back(1);
    } else {
      data.pairs.blocks.push_back({static_cast<std::int32_t>(data.pairs.members.size()), stratum.leading, stratum.trailing});
      for (std::size_t r = start; r < written; ++r) data.pairs.members.push_back(static_cast<std::int32_t>(r));
    }
  }
  values.resize(written * width);
  return true;
}

double linearPredictor(std::span<const double> record, std::span<const double> x) {
  double sum = 0.0;
  for (std::size_t k = 0; k < record.size(); ++k) sum += record[k] * x[k];
  return sum;
}

// The least size of a coordinate of x in a predictor's rounding scale.
double coordinateFloor(std::span<const double> x) {
  double largest = 0.0;
  for (const double coordinate : x) largest = std::max(largest, std::fabs(coordinate));
  return kCoordinateShare * largest;
}

// The scale of a linear predictor's rounding: the sum of |record_k| times
// |x_k|, or `floor` where that is larger.
double predictorSize(std::span<const double> record, std::span<const double> x, double floor) {
  double sum = 0.0;
  for (std::size_t k = 0; k < record.size(); ++k) sum += std::fabs(record[k]) * std::max(std::fabs(x[k]), floor);
  return sum;
}

// Where a block's least leading and greatest trailing predictors are, and
// the tolerance of their comparison.
struct BlockExtremes {
  std::size_t lowest = 0;
  std::size_t highest = 0;
  double gap = 0.0;  // least leading less greatest trailing predictor
  double tolerance = 0.0;
};

// The predictors of the block's members at x, into `predictors`. The
// tolerance is computed only when the gap is below `toleranceBelow`.
BlockExtremes predictBlock(const ScaledRecords& data, std::span<const std::int32_t> members, std::int32_t leading,
                           std::span<const double> x, double floor, std::vector<double>& predictors,
                           double toleranceBelow) {
  predictors.resize(members.size());
  const auto width = static_cast<std::size_t>(data.width);
  for (std::size_t i = 0; i < members.size(); ++i) {
    const double* record = data.values.data() + static_cast<std::size_t>(members[i]) * width;
    double sum = 0.0;
    for (std::size_t k = 0; k < width; ++k) sum += record[k] * x[k];
    predictors[i] = sum;
  }
  BlockExtremes extremes;
  const auto lead = static_cast<std::size_t>(leading);
  for (std::size_t i = 1; i < lead; ++i) {
    if (predictors[i] < predictors[extremes.lowest]) extremes.lowest = i;
  }
  extremes.highest = lead;
  for (std::size_t i = lead + 1; i < members.size(); ++i) {
    if (predictors[i] > predictors[extremes.highest]) extremes.highest = i;
  }
  extremes.gap = predictors[extremes.lowest] - predictors[extremes.highest];
  if (extremes.gap < toleranceBelow) {
    double largest = 0.0;
    for (const std::int32_t member : members) largest = std::max(largest, predictorSize(data.record(member), x, floor));
    extremes.tolerance = data.tieShare * largest;
  }
  return extremes;
}

// A constraint beside the pairs: x_k <= 0 (sign -1) or x_k >= 0 (sign +1)
// for the variable k, when k is not -1.
struct SignBound {
  std::int32_t variable = -1;
  double sign = 0.0;
};

// The cone of the pairs (x_a.d >= x_b.d for the leading record a and the
// trailing record b of every pair) and the sign bound. In a block the most
// violated pair is that of its least leading and greatest trailing
// predictor, so that a block costs its records, not its pairs. The order of
// the rows: the sign bound, the singles, then the pairs of the blocks by
// their leading and trailing records.
class PairCone final : public ConeRows {
 public:
  PairCone(const ScaledRecords& data, const PairSet& pairs, SignBound bound)
      : data_(data), pairs_(pairs), bound_(bound) {}

  bool violatedRow(std::span<const double> x, bool firstInOrder, std::span<double> row, std::uint64_t& key) override {
    worst_ = 0.0;
    found_ = false;
    floor_ = coordinateFloor(x);
    if (bound_.variable >= 0 && bound_.sign * x[static_cast<std::size_t>(bound_.variable)] < -data_.tieShare) {
      std::fill(row.begin(), row.end(), 0.0);
      row[static_cast<std::size_t>(bound_.variable)] = bound_.sign;
      key = 0;
      if (firstInOrder) return true;
      worst_ = x[static_cast<std::size_t>(bound_.variable)] * x[static_cast<std::size_t>(bound_.variable)];
      found_ = true;
    }
    const std::size_t elements = pairs_.singles.size() + pairs_.blocks.size();
    if (firstInOrder) {
      for (std::size_t element = 0; element < elements; ++element) {
        if (examine(element, x, true, row, key)) return true;
      }
      return false;
    }
    // Partial pricing: from where the last look ended, records for at least
    // an eighth of all, and on until a pair is violated; all of them before
    // the answer is that none is.
    const std::size_t share = std::max<std::size_t>((pairs_.singles.size() + pairs_.members.size()) / 8, 256);
    std::size_t looked = 0;
    std::size_t records = 0;
    while (looked < elements) {
      const std::size_t element = (cursor_ + looked) % elements;
      examine(element, x, false, row, key);
      ++looked;
      records += element < pairs_.singles.size()
                     ? 1
                     : static_cast<std::size_t>(pairs_.blocks[element - pairs_.singles.size()].leading +
                                                pairs_.blocks[element - pairs_.singles.size()].trailing);
      if (found_ && records >= share) break;
    }
    if (elements > 0) cursor_ = (cursor_ + looked) % elements;
    return found_;
  }

 private:
  // Takes the row upper - lower (upper alone when lower is empty), violated
  // by `violation`, when it is the first or the worst for its length so far.
  bool offer(std::span<const double> upper, std::span<const double> lower, double violation, bool firstInOrder,
             std::span<double> row) {
    double length = 0.0;
    for (std::size_t k = 0; k < upper.size(); ++k) {
      const double entry = lower.empty() ? upper[k] : upper[k] - lower[k];
      length += entry * entry;
    }
    // The square of the violation for the row's length.
    const double measure = violation * violation / length;
    if (!firstInOrder && found_ && !(measure > worst_)) return false;
    for (std::size_t k = 0; k < upper.size(); ++k) row[k] = lower.empty() ? upper[k] : upper[k] - lower[k];
    worst_ = measure;
    found_ = true;
    return true;
  }

  // Offers the worst violated pair of a single (element below the number
  // of singles) or a block; true when it was taken.
  bool examine(std::size_t element, std::span<const double> x, bool firstInOrder, std::span<double> row,
               std::uint64_t& key) {
    if (element < pairs_.singles.size()) {
      const std::int32_t single = pairs_.singles[element];
      const std::span<const double> difference = data_.record(single);
      const double predictor = linearPredictor(difference, x);
      if (!(predictor < 0.0 && -predictor > data_.tieShare * predictorSize(difference, x, floor_))) return false;
      if (!offer(difference, {}, -predictor, firstInOrder, row)) return false;
      key = 1 + static_cast<std::uint64_t>(single);
      return true;
    }
    const PairBlock& block = pairs_.blocks[element - pairs_.singles.size()];
    const std::span<const std::int32_t> members = pairs_.membersOf(block);
    const BlockExtremes extremes = predictBlock(data_, members, block.leading, x, floor_, predictors_, 0.0);
    if (!(-extremes.gap > extremes.tolerance)) return false;
    std::size_t a = extremes.lowest;
    std::size_t b = extremes.highest;
    if (firstInOrder) {
      // The first violated pair by leading, then trailing record.
      a = 0;
      while (!(predictors_[b] - predictors_[a] > extremes.tolerance)) ++a;
      b = static_cast<std::size_t>(block.leading);
      while (!(predictors_[b] - predictors_[a] > extremes.tolerance)) ++b;
    }
    if (!offer(data_.record(members[a]), data_.record(members[b]), predictors_[b] - predictors_[a], firstInOrder, row)) {
      return false;
    }
    const auto records = static_cast<std::uint64_t>(data_.recordCount());
    key = 1 + records + static_cast<std::uint64_t>(members[a]) * records + static_cast<std::uint64_t>(members[b]);
    return true;
  }

  const ScaledRecords& data_;
  const PairSet& pairs_;
  SignBound bound_;
  std::vector<double> predictors_;
  double worst_ = 0.0;
  bool found_ = false;
  double floor_ = 0.0;      // of the coordinates of x in a predictor's rounding scale
  std::size_t cursor_ = 0;  // where partial pricing goes on
};

// A weight in [1, 2) for each record, fixed but without pattern, so that
// the objective of the programs lies in no special position.
double recordWeight(std::int32_t record) {
  constexpr double kUnit = 1.0 / 9007199254740992.0;  // 2^-53
  return 1.0 + kUnit * static_cast<double>(mixed(static_cast<std::uint64_t>(record) + 0x9E3779B97F4A7C15ULL) >> 11);
}

// The sum of the rows of all the pairs, each pair weighted by the weights
// of its records: positive at a direction of the cone exactly when some
// pair is strict there.
std::vector<double> pairSum(const ScaledRecords& data, const PairSet& pairs) {
  std::vector<double> sum(static_cast<std::size_t>(data.width), 0.0);
  const auto add = [&](std::int32_t r, double factor) {
    const std::span<const double> values = data.record(r);
    for (std::size_t k = 0; k < sum.size(); ++k) sum[k] += factor * values[k];
  };
  for (std::size_t i = 0; i < pairs.singles.size(); ++i) {
    add(pairs.singles[i], static_cast<double>(pairs.copies[i]) * recordWeight(pairs.singles[i]));
  }
  for (const PairBlock& block : pairs.blocks) {
    const std::span<const std::int32_t> members = pairs.membersOf(block);
    const auto lead = static_cast<std::size_t>(block.leading);
    double leadingWeight = 0.0;
    double trailingWeight = 0.0;
    for (std::size_t i = 0; i < members.size(); ++i) (i < lead ? leadingWeight : trailingWeight) += recordWeight(members[i]);
    for (std::size_t i = 0; i < members.size(); ++i) {
      add(members[i], (i < lead ? trailingWeight : -leadingWeight) * recordWeight(members[i]));
    }
  }
  return sum;
}

// One program of a search: its direction, the pairs it was over, and which
// of them stay tied there (per single, and per member of a block: in the
// block's tied part, where its least leading and greatest trailing
// predictors meet).
struct Level {
  std::vector<double> x;
  ConeBasis basis;  // where its program ended
  std::vector<double> objective;
  PairSet pairs;
  std::vector<char> singleTied;
  std::vector<char> memberTied;
};

// Marks which of the pairs (those of the level, once it holds them) stay
// tied at the level's direction and puts them into `tied`; false when none
// is strict.
bool splitTied(const ScaledRecords& data, const PairSet& pairs, Level& level, PairSet& tied) {
  const double floor = coordinateFloor(level.x);
  bool strict = false;
  level.singleTied.assign(pairs.singles.size(), 0);
  for (std::size_t i = 0; i < pairs.singles.size(); ++i) {
    const std::span<const double> difference = data.record(pairs.singles[i]);
    if (linearPredictor(difference, level.x) > data.tieShare * predictorSize(difference, level.x, floor)) {
      strict = true;
      continue;
    }
    level.singleTied[i] = 1;
    tied.singles.push_back(pairs.singles[i]);
    tied.copies.push_back(pairs.copies[i]);
  }
  level.memberTied.assign(pairs.members.size(), 0);
  std::vector<double> predictors;
  for (const PairBlock& block : pairs.blocks) {
    const std::span<const std::int32_t> members = pairs.membersOf(block);
    const BlockExtremes extremes = predictBlock(data, members, block.leading, level.x, floor, predictors, std::numeric_limits<double>::infinity());
    const auto lead = static_cast<std::size_t>(block.leading);
    const std::span<char> marks = std::span<char>(level.memberTied).subspan(static_cast<std::size_t>(block.begin), members.size());
    PairBlock part{static_cast<std::int32_t>(tied.members.size()), 0, 0};
    if (!(extremes.gap > extremes.tolerance)) {
      const double threshold = 0.5 * (predictors[extremes.lowest] + predictors[extremes.highest]);
      for (std::size_t i = 0; i < members.size(); ++i) {
        const bool atThreshold = i < lead ? predictors[i] <= threshold + extremes.tolerance
                                          : predictors[i] >= threshold - extremes.tolerance;
        if (!atThreshold) continue;
        marks[i] = 1;
        tied.members.push_back(members[i]);
        ++(i < lead ? part.leading : part.trailing);
      }
    }
    if (part.leading + part.trailing < block.leading + block.trailing) strict = true;
    if (part.leading > 0 && part.trailing > 0) {
      tied.blocks.push_back(part);
    } else {
      tied.members.resize(static_cast<std::size_t>(part.begin));
      std::fill(marks.begin(), marks.end(), 0);
    }
  }
  return strict;
}

struct Search {
  bool settled = true;
  std::vector<Level> levels;  // the programs that found strict pairs
  PairSet tied;               // the pairs the last of them left tied
  std::int64_t tiedPairs = 0;
};

bool samePairs(const PairSet& one, const PairSet& other) {
  const auto sameBlock = [](const PairBlock& a, const PairBlock& b) {
    return a.begin == b.begin && a.leading == b.leading && a.trailing == b.trailing;
  };
  return one.singles == other.singles && one.copies == other.copies && one.members == other.members &&
         std::equal(one.blocks.begin(), one.blocks.end(), other.blocks.begin(), other.blocks.end(), sameBlock);
}

// Finds the pairs that some direction of the cone (with the sign bound)
// makes strict. A program over the pairs finds a direction of the cone that
// makes some of them strict when any can be; the search then keeps only the
// tied pairs and asks again, of the cone of the tied pairs alone (a
// direction of that cone plus a large enough multiple of the earlier
// directions is one of the whole cone), until a program finds nothing.
// Each program that finds something makes the face of the cone strictly
// larger, so there are at most `width` of them. Stops early once the tied
// pairs are down to `enough` (when not negative). Where the search holds
// the same pairs as a level of `guide`, its program starts from where that
// level's ended: with the same objective, only the sign bound is new.
Search searchStrictPairs(const ScaledRecords& data, SignBound bound, std::int64_t enough, const Search* guide) {
  Search search;
  const PairSet* pairs = &data.pairs;  // then search.tied, once a program has split them
  for (std::size_t depth = 0;; ++depth) {
    search.tiedPairs = data.idlePairs + pairs->pairs();
    if (search.tiedPairs == enough) return search;
    if (depth > static_cast<std::size_t>(data.width)) {
      search.settled = false;
      return search;
    }
    const Level* guideLevel = nullptr;
    if (guide != nullptr && depth < guide->levels.size() && samePairs(guide->levels[depth].pairs, *pairs)) {
      guideLevel = &guide->levels[depth];
    }
    Level level;
    level.objective = guideLevel != nullptr ? guideLevel->objective : pairSum(data, *pairs);
    PairCone cone(data, *pairs, bound);
    ConeProgramResult program = maximiseOverCone(level.objective, cone, coneProgramIterationLimit(data.width),
                                                 guideLevel != nullptr ? &guideLevel->basis : nullptr);
    if (program.status != ConeProgramStatus::Optimal) {
      search.settled = false;
      return search;
    }
    // At x = 0 (where a basis of the cone's rows alone ends) nothing is strict.
    if (std::all_of(program.x.begin(), program.x.end(), [](double coordinate) { return coordinate == 0.0; })) {
      return search;
    }
    level.x = std::move(program.x);
    level.basis = std::move(program.basis);
    PairSet tied;
    if (guideLevel != nullptr && level.x == guideLevel->x) {
      // The guide's program ended at the same point: the same pairs are tied.
      level.singleTied = guideLevel->singleTied;
      level.memberTied = guideLevel->memberTied;
      tied = depth + 1 < guide->levels.size() ? guide->levels[depth + 1].pairs : guide->tied;
    } else if (!splitTied(data, *pairs, level, tied)) {
      return search;
    }
    if (depth == 0) {
      level.pairs = data.pairs;
    } else {
      level.pairs = std::move(search.tied);
    }
    search.levels.push_back(std::move(level));
    search.tied = std::move(tied);
    pairs = &search.tied;
  }
}

// Whether z = x/2 + share * d keeps every pair that the level's x makes
// strict in the right order, so that x + share * d keeps at least half of
// x's margin on each of them.
bool keepsHalfMargin(const ScaledRecords& data, const Level& level, std::span<const double> d, double share) {
  std::vector<double> z(static_cast<std::size_t>(data.width));
  for (std::size_t k = 0; k < z.size(); ++k) z[k] = 0.5 * level.x[k] + share * d[k];
  const PairSet& pairs = level.pairs;
  for (std::size_t i = 0; i < pairs.singles.size(); ++i) {
    if (level.singleTied[i] == 0 && linearPredictor(data.record(pairs.singles[i]), z) < 0.0) return false;
  }
  std::vector<double> predictors;
  for (const PairBlock& block : pairs.blocks) {
    const std::span<const std::int32_t> members = pairs.membersOf(block);
    const BlockExtremes extremes = predictBlock(data, members, block.leading, z, 0.0, predictors, -std::numeric_limits<double>::infinity());
    // Strict: a leading member outside the tied part against every
    // trailing one, and every leading member against a trailing one outside.
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (level.memberTied[static_cast<std::size_t>(block.begin) + i] != 0) continue;
      if (i < static_cast<std::size_t>(block.leading) ? predictors[i] < predictors[extremes.highest]
                                                     : predictors[i] > predictors[extremes.lowest]) {
        return false;
      }
    }
  }
  return true;
}

// One direction of the cone that is strict on every pair the search found:
// the directions of the levels, each deeper one added with a share small
// enough to leave the earlier ones at least half their margin. Its largest
// coordinate is 1 in size.
std::vector<double> combinedDirection(const ScaledRecords& data, const std::vector<Level>& levels) {
  std::vector<double> d = levels.back().x;
  for (std::size_t t = levels.size() - 1; t-- > 0;) {
    double share = 1.0;
    for (std::int32_t attempt = 0; attempt < 64 && !keepsHalfMargin(data, levels[t], d, share); ++attempt) share *= 0.25;
    if (!keepsHalfMargin(data, levels[t], d, share)) share = 0.0;
    for (std::size_t k = 0; k < d.size(); ++k) d[k] = levels[t].x[k] + share * d[k];
  }
  double largest = 0.0;
  for (const double coordinate : d) largest = std::max(largest, std::fabs(coordinate));
  if (largest > 0.0) {
    for (double& coordinate : d) coordinate /= largest;
  }
  return d;
}

// Whether d is a direction of the cone strict on every pair of `all` but
// those the search left tied (which the search was over, the pairs of the
// data): so that its signs can be trusted.
bool separatesAll(const ScaledRecords& data, const Search& search, std::span<const double> d) {
  std::vector<char> tied(static_cast<std::size_t>(data.recordCount()), 0);
  for (const std::int32_t single : search.tied.singles) tied[static_cast<std::size_t>(single)] = 1;
  for (const std::int32_t member : search.tied.members) tied[static_cast<std::size_t>(member)] = 1;
  const double floor = coordinateFloor(d);
  const PairSet& all = data.pairs;
  for (const std::int32_t single : all.singles) {
    const std::span<const double> difference = data.record(single);
    const double tolerance = data.tieShare * predictorSize(difference, d, floor);
    const double predictor = linearPredictor(difference, d);
    if (tied[static_cast<std::size_t>(single)] != 0 ? predictor < -tolerance : !(predictor > tolerance)) return false;
  }
  std::vector<double> predictors;
  for (const PairBlock& block : all.blocks) {
    const std::span<const std::int32_t> members = all.membersOf(block);
    const BlockExtremes extremes =
        predictBlock(data, members, block.leading, d, floor, predictors, std::numeric_limits<double>::infinity());
    if (extremes.gap < -extremes.tolerance) return false;
    // Strict: a leading member outside the tied part against every
    // trailing one, and every leading member against a trailing one outside.
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (tied[static_cast<std::size_t>(members[i])] != 0) continue;
      const double margin = i < static_cast<std::size_t>(block.leading) ? predictors[i] - predictors[extremes.highest]
                                                                       : predictors[extremes.lowest] - predictors[i];
      if (!(margin > extremes.tolerance)) return false;
    }
  }
  return true;
}

// A direction strict on all of J, and whether it was checked to be.
struct Witness {
  std::vector<double> d;
  std::int32_t checked = 0;  // 1 when it is, -1 when it is not, 0 not yet asked
};

// The estimate does not exist exactly when some pair is strict at some
// direction of the cone (J, the separated pairs, is not empty). Coefficient
// k goes to plus infinity in every maximising sequence exactly when no
// direction of the cone with d_k <= 0 is strict on all of J: the search
// with that sign bound then leaves more pairs tied. A direction strict on
// all of J already rules out one sign without a search.
void decide(ScaledRecords& data, SeparationResult& result) {
  Search base = searchStrictPairs(data, SignBound{}, -1, nullptr);
  if (!base.settled) {
    result.status = SeparationStatus::Unsettled;
    return;
  }
  if (base.levels.empty()) return;
  // The searches below go over the pairs again and again: equal single
  // pairs (of binary terms, say) are worth holding once, and the search
  // is done again over them, for the others to start from.
  if (mergeEqualSingles(data)) {
    const std::int64_t tiedPairs = base.tiedPairs;
    base = searchStrictPairs(data, SignBound{}, -1, nullptr);
    if (!base.settled || base.tiedPairs != tiedPairs) {
      result.status = SeparationStatus::Unsettled;
      return;
    }
  }
  result.estimateExists = false;
  result.separatedPairs = data.pairCount - base.tiedPairs;
  const std::vector<double> direction = combinedDirection(data, base.levels);
  const bool separates = separatesAll(data, base, direction);
  if (separates) {
    // d_k 2^-e_k, all times the power of two that brings the largest near
    // 1: the scales of the terms may lie further apart than the doubles.
    int largest = 0;
    bool any = false;
    for (std::size_t k = 0; k < direction.size(); ++k) {
      if (direction[k] == 0.0) continue;
      int exponent = 0;
      std::frexp(direction[k], &exponent);
      largest = any ? std::max(largest, exponent - data.scaleExponent[k]) : exponent - data.scaleExponent[k];
      any = true;
    }
    for (std::size_t k = 0; k < direction.size(); ++k) {
      result.direction[static_cast<std::size_t>(data.coefficient[k])] =
          std::ldexp(direction[k], -data.scaleExponent[k] - largest);
    }
  }
  std::vector<Witness> witnesses{{direction, separates ? 1 : -1}};
  // Whether a witness has the sign `sign` at variable k, beyond doubt.
  const auto ruledOut = [&](std::size_t k, double sign) {
    for (Witness& witness : witnesses) {
      if (!(sign * witness.d[k] < -kWitnessMargin)) continue;
      if (witness.checked == 0) witness.checked = separatesAll(data, base, witness.d) ? 1 : -1;
      if (witness.checked > 0) return true;
    }
    return false;
  };

  for (std::int32_t k = 0; k < data.width; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    std::int32_t named = 0;
    for (const double sign : {1.0, -1.0}) {
      if (named != 0 || ruledOut(kk, sign)) continue;
      // Is some direction of the cone with sign * d_k <= 0 strict on all of J?
      const Search bounded = searchStrictPairs(data, SignBound{k, -sign}, base.tiedPairs, &base);
      if (!bounded.settled || bounded.tiedPairs < base.tiedPairs) {
        result.status = SeparationStatus::Unsettled;
        return;
      }
      if (bounded.tiedPairs > base.tiedPairs) {
        named = static_cast<std::int32_t>(sign);
      } else {
        witnesses.push_back({combinedDirection(data, bounded.levels), 0});
      }
    }
    result.infinite[static_cast<std::size_t>(data.coefficient[kk])] = named;
  }
}

}  // namespace

SeparationResult findSeparation(const FitInput& input) {
  SeparationResult result;
  if (!fitsTogether(input)) {
    result.status = SeparationStatus::InvalidInput;
    return result;
  }
  ScaledRecords data;
  if (!scaleRecords(input, data)) {
    result.status = SeparationStatus::Unsettled;
    return result;
  }
  const auto p = static_cast<std::size_t>(input.termCount);
  for (const double tieShare : kTieShares) {
    data.tieShare = tieShare;
    result = SeparationResult{};
    result.pairs = data.pairCount;
    result.infinite.assign(p, 0);
    result.direction.assign(p, 0.0);
    decide(data, result);
    if (result.status != SeparationStatus::Unsettled) break;
  }
  return result;
}

}  // namespace pellucida
