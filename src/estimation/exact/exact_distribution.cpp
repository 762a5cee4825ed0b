#include "estimation/exact/exact_distribution.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <span>

#include "estimation/exact/exact_count_stores.h"

namespace pellucida::exact_counting {

namespace {

// Bits enough to hold C(n, q): exactly for n up to 60, whose binomials
// and their products with n stay within 64 bits, and as q bits per bit of
// n (at most n) beyond.
std::int64_t binomialBits(std::int64_t n, std::int64_t q) {
  if (n <= 60) {
    std::uint64_t c = 1;
    for (std::int64_t i = 0; i < q; ++i) c = c * static_cast<std::uint64_t>(n - i) / static_cast<std::uint64_t>(i + 1);
    return std::bit_width(c);
  }
  return std::min<std::int64_t>(n, q * std::bit_width(static_cast<std::uint64_t>(n)));
}

bool lexicographicLess(std::span<const std::int32_t> a, std::span<const std::int32_t> b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// Per term: the least and greatest sums of `chosen` of the kind's records,
// taking the smallest or the largest values first.
void chosenSumRange(const StratumKind& kind, std::int32_t p, std::int32_t j, std::int64_t& least,
                    std::int64_t& greatest) {
  const std::size_t types = kind.multiplicity.size();
  std::vector<std::size_t> byValue(types);
  std::iota(byValue.begin(), byValue.end(), std::size_t{0});
  const auto value = [&](std::size_t t) { return kind.values[t * static_cast<std::size_t>(p) + static_cast<std::size_t>(j)]; };
  std::stable_sort(byValue.begin(), byValue.end(), [&](std::size_t a, std::size_t b) { return value(a) < value(b); });
  const auto take = [&](auto begin, auto end) {
    std::int64_t left = kind.chosen;
    std::int64_t total = 0;
    for (auto it = begin; it != end && left > 0; ++it) {
      const std::int64_t n = std::min<std::int64_t>(left, kind.multiplicity[*it]);
      total += n * value(*it);
      left -= n;
    }
    return total;
  };
  least = take(byValue.begin(), byValue.end());
  greatest = take(byValue.rbegin(), byValue.rend());
}

// What can be known of a kind before its polynomial is built: which group
// is counted, the range of each term's case sum, and bounds on the sizes.
void describeKind(StratumKind& kind, std::int32_t p) {
  const std::int32_t controls = kind.records - kind.cases;
  kind.chosen = std::min(kind.cases, controls);
  kind.reflect = kind.cases > controls;
  kind.base.assign(static_cast<std::size_t>(p), 0);
  kind.width.assign(static_cast<std::size_t>(p), 0);
  double sumStates = 1.0;
  double partialStates = kind.chosen + 1.0;
  for (std::int32_t j = 0; j < p; ++j) {
    std::int64_t least = 0;
    std::int64_t greatest = 0;
    chosenSumRange(kind, p, j, least, greatest);
    std::int64_t total = 0;
    std::int32_t smallest = std::numeric_limits<std::int32_t>::max();
    std::int32_t largest = std::numeric_limits<std::int32_t>::min();
    for (std::size_t t = 0; t < kind.multiplicity.size(); ++t) {
      const std::int32_t v = kind.values[t * static_cast<std::size_t>(p) + static_cast<std::size_t>(j)];
      total += static_cast<std::int64_t>(kind.multiplicity[t]) * v;
      smallest = std::min(smallest, v);
      largest = std::max(largest, v);
    }
    const auto jj = static_cast<std::size_t>(j);
    kind.base[jj] = kind.reflect ? total - greatest : least;
    kind.width[jj] = greatest - least;
    sumStates *= static_cast<double>(kind.width[jj]) + 1.0;
    partialStates *= static_cast<double>(kind.chosen) * (static_cast<double>(largest) - smallest) + 1.0;
  }
  double choices = 1.0;
  for (std::int32_t n : kind.multiplicity) choices *= std::min(n, kind.chosen) + 1.0;
  kind.monomialBound = std::min(choices, sumStates);
  kind.buildBound = std::min(choices, partialStates);
}

}  // namespace

ExactStatus readProblem(const StrataData& data, ExactProblem& problem, std::int32_t& term) {
  const std::int32_t p = data.termCount;
  if (p < 1 || data.rowWidth < 1 || data.stratumCount < 0 || data.termOrder.size() < static_cast<std::size_t>(p) ||
      data.leadingCount.size() < static_cast<std::size_t>(data.stratumCount) ||
      data.trailingCount.size() < static_cast<std::size_t>(data.stratumCount)) {
    return ExactStatus::DataMismatch;
  }
  const auto strata = static_cast<std::size_t>(data.stratumCount);
  for (std::int32_t position : data.termOrder.first(static_cast<std::size_t>(p))) {
    if (position < 1 || position > data.rowWidth) return ExactStatus::DataMismatch;
  }
  const std::uint64_t recordRoom = data.rows.size() / static_cast<std::size_t>(data.rowWidth);
  std::uint64_t records = 0;
  for (std::size_t s = 0; s < strata; ++s) {
    if (data.leadingCount[s] < 0 || data.trailingCount[s] < 0) return ExactStatus::DataMismatch;
    records += static_cast<std::uint64_t>(data.leadingCount[s]) + static_cast<std::uint64_t>(data.trailingCount[s]);
    if (records > recordRoom) return ExactStatus::DataMismatch;
  }

  // Every term's values in the strata that take part, as whole numbers.
  const auto usable = [&](std::size_t s) { return data.leadingCount[s] > 0 && data.trailingCount[s] > 0; };
  const auto pp = static_cast<std::size_t>(p);
  std::vector<std::int32_t> values;
  std::vector<std::size_t> firstRecord;
  std::vector<char> notWhole(pp, 0);
  std::vector<char> tooLarge(pp, 0);
  constexpr double kLargest = 2147483647.0;
  std::size_t start = 0;
  for (std::size_t s = 0; s < strata; ++s) {
    const std::size_t n = static_cast<std::size_t>(data.leadingCount[s]) + static_cast<std::size_t>(data.trailingCount[s]);
    if (usable(s)) {
      firstRecord.push_back(values.size() / pp);
      for (std::size_t r = start; r < start + n; ++r) {
        for (std::size_t j = 0; j < pp; ++j) {
          const double x = data.rows[r * static_cast<std::size_t>(data.rowWidth) + static_cast<std::size_t>(data.termOrder[j] - 1)];
          if (!(std::floor(x) == x)) {
            notWhole[j] = 1;
            values.push_back(0);
          } else if (std::abs(x) > kLargest) {
            tooLarge[j] = 1;
            values.push_back(0);
          } else {
            values.push_back(static_cast<std::int32_t>(x));
          }
        }
      }
    }
    start += n;
  }
  for (std::size_t j = 0; j < pp; ++j) {
    if (notWhole[j] != 0 || tooLarge[j] != 0) {
      term = static_cast<std::int32_t>(j) + 1;
      return notWhole[j] != 0 ? ExactStatus::TermNotInteger : ExactStatus::TermTooLarge;
    }
  }

  // Each stratum's records as distinct vectors with their multiplicities,
  // written as one key: cases, records, types, then per type its
  // multiplicity and vector. Strata of one key are of one kind.
  problem = ExactProblem{};
  problem.termCount = p;
  problem.observed.assign(pp, 0);
  std::vector<std::int32_t> keys;
  std::vector<std::size_t> keyStart;
  std::vector<std::int32_t> sizes;
  std::vector<std::size_t> order;
  std::size_t usableIndex = 0;
  for (std::size_t s = 0; s < strata; ++s) {
    if (!usable(s)) continue;
    const std::int32_t leading = data.leadingCount[s];
    const std::int32_t n = leading + data.trailingCount[s];
    const std::int32_t cases = data.casesLead ? leading : data.trailingCount[s];
    const std::size_t first = firstRecord[usableIndex++];
    const auto record = [&](std::size_t r) { return std::span<const std::int32_t>(values).subspan((first + r) * pp, pp); };
    for (std::int32_t r = 0; r < cases; ++r) {
      const auto row = record(static_cast<std::size_t>(data.casesLead ? r : leading + r));
      for (std::size_t j = 0; j < pp; ++j) problem.observed[j] += row[j];
    }
    order.resize(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lexicographicLess(record(a), record(b)); });
    keyStart.push_back(keys.size());
    keys.insert(keys.end(), {cases, n, 0});
    const std::size_t typeCountAt = keys.size() - 1;
    for (std::size_t i = 0; i < order.size();) {
      std::size_t same = i + 1;
      while (same < order.size() && std::ranges::equal(record(order[same]), record(order[i]))) ++same;
      keys.push_back(static_cast<std::int32_t>(same - i));
      const auto row = record(order[i]);
      keys.insert(keys.end(), row.begin(), row.end());
      ++keys[typeCountAt];
      i = same;
    }
  }
  keyStart.push_back(keys.size());
  const std::size_t usableCount = keyStart.size() - 1;
  const auto key = [&](std::size_t i) {
    return std::span<const std::int32_t>(keys).subspan(keyStart[i], keyStart[i + 1] - keyStart[i]);
  };
  std::vector<std::size_t> byKey(usableCount);
  std::iota(byKey.begin(), byKey.end(), std::size_t{0});
  std::stable_sort(byKey.begin(), byKey.end(), [&](std::size_t a, std::size_t b) { return lexicographicLess(key(a), key(b)); });
  problem.kindOf.assign(usableCount, 0);
  for (std::size_t i = 0; i < usableCount; ++i) {
    const std::size_t s = byKey[i];
    if (i == 0 || !std::ranges::equal(key(s), key(byKey[i - 1]))) {
      const auto k = key(s);
      StratumKind kind;
      kind.cases = k[0];
      kind.records = k[1];
      for (std::size_t at = 3; at < k.size(); at += pp + 1) {
        kind.multiplicity.push_back(k[at]);
        kind.values.insert(kind.values.end(), k.begin() + static_cast<std::ptrdiff_t>(at + 1),
                           k.begin() + static_cast<std::ptrdiff_t>(at + 1 + pp));
      }
      describeKind(kind, p);
      kind.countBits = binomialBits(kind.records, kind.chosen);
      problem.kinds.push_back(std::move(kind));
    }
    ++problem.kinds.back().strata;
    problem.kindOf[s] = static_cast<std::int32_t>(problem.kinds.size()) - 1;
  }
  return ExactStatus::Computed;
}

namespace {

// The partial sets of a kind while its polynomial is built: per state its
// size, its sums (termCount each) and its count.
struct PartialSets {
  std::vector<std::int32_t> size;
  std::vector<std::int64_t> sums;
  std::vector<BlockCount> counts;

  void clear() {
    size.clear();
    sums.clear();
    counts.clear();
  }
};

// Merges the states of equal size and sums, adding their counts in the
// order they were made.
void mergeEqual(PartialSets& sets, std::size_t p, PartialSets& merged) {
  const std::size_t n = sets.size.size();
  const auto sumsOf = [&](std::size_t i) { return std::span<const std::int64_t>(sets.sums).subspan(i * p, p); };
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (sets.size[a] != sets.size[b]) return sets.size[a] < sets.size[b];
    const auto x = sumsOf(a);
    const auto y = sumsOf(b);
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
  });
  merged.clear();
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = order[i];
    if (i > 0 && sets.size[at] == merged.size.back() &&
        std::ranges::equal(sumsOf(at), std::span<const std::int64_t>(merged.sums).last(p))) {
      merged.counts.back() = sum(merged.counts.back(), sets.counts[at]);
      continue;
    }
    merged.size.push_back(sets.size[at]);
    const auto s = sumsOf(at);
    merged.sums.insert(merged.sums.end(), s.begin(), s.end());
    merged.counts.push_back(sets.counts[at]);
  }
}

// The generating polynomial of a kind: the coefficient of y^chosen in the
// product over its distinct records t of (1 + y z^x_t)^n_t, by adding the
// records of one vector at a time, k of them in C(n_t, k) ways, keeping
// only the states from which `chosen` can still be reached.
void buildPolynomial(StratumKind& kind, std::int32_t p) {
  const auto pp = static_cast<std::size_t>(p);
  const std::int32_t q = kind.chosen;
  PartialSets sets;
  sets.size.push_back(0);
  sets.sums.assign(pp, 0);
  sets.counts.push_back(blockCount(1.0));
  PartialSets next;
  std::vector<BlockCount> binomials;
  std::int64_t remaining = kind.records;
  for (std::size_t t = 0; t < kind.multiplicity.size(); ++t) {
    const std::int32_t n = kind.multiplicity[t];
    remaining -= n;
    const std::int32_t most = std::min(n, q);
    binomials.assign(1, blockCount(1.0));
    for (std::int32_t k = 0; k < most; ++k) {
      const BlockCount c = binomials.back();
      binomials.push_back(normalised(c.mantissa * (n - k) / (k + 1), c.block));
    }
    const auto x = std::span<const std::int32_t>(kind.values).subspan(t * pp, pp);
    next.clear();
    for (std::size_t e = 0; e < sets.size.size(); ++e) {
      const std::int32_t a = sets.size[e];
      const auto low = static_cast<std::int32_t>(std::max<std::int64_t>(0, q - a - remaining));
      const std::int32_t high = std::min(n, q - a);
      for (std::int32_t k = low; k <= high; ++k) {
        next.size.push_back(a + k);
        for (std::size_t j = 0; j < pp; ++j) next.sums.push_back(sets.sums[e * pp + j] + static_cast<std::int64_t>(k) * x[j]);
        next.counts.push_back(product(sets.counts[e], binomials[static_cast<std::size_t>(k)]));
      }
    }
    mergeEqual(next, pp, sets);
  }
  // Every state left has `chosen` records; its sums are the case sums, or
  // when the controls were chosen, what they leave of the totals.
  std::vector<std::int64_t> total(pp, 0);
  for (std::size_t t = 0; t < kind.multiplicity.size(); ++t) {
    for (std::size_t j = 0; j < pp; ++j) total[j] += static_cast<std::int64_t>(kind.multiplicity[t]) * kind.values[t * pp + j];
  }
  for (std::size_t e = 0; e < sets.size.size(); ++e) {
    for (std::size_t j = 0; j < pp; ++j) {
      std::int64_t& s = sets.sums[e * pp + j];
      s = (kind.reflect ? total[j] - s : s) - kind.base[j];
    }
  }
  if (kind.reflect) {
    std::fill(sets.size.begin(), sets.size.end(), 0);
    mergeEqual(sets, pp, next);
    std::swap(sets, next);
  }
  kind.offsets = std::move(sets.sums);
  kind.counts = std::move(sets.counts);
}

}  // namespace

void buildPolynomials(ExactProblem& problem) {
  for (StratumKind& kind : problem.kinds) buildPolynomial(kind, problem.termCount);
}

namespace {

// The most bits of a count of all the case sets counted that plain
// doubles take, held times 2^-scale so that every count lies within
// 2^-1020..2^1020, and the most of one stratum's count, whose polynomial
// is held unscaled.
constexpr std::int64_t kPlainBits = 2040;
constexpr std::int64_t kPlainStratumBits = 1020;

// The bytes of the kinds' polynomials, of their projections for a term,
// and of the largest kind's partial states while it is built.
double polynomialBytes(const ExactProblem& problem) {
  const double p = problem.termCount;
  double monomials = 0.0;
  double building = 0.0;
  for (const StratumKind& kind : problem.kinds) {
    monomials += kind.monomialBound;
    building = std::max(building, kind.buildBound);
  }
  const double monomialBytes = 8.0 * p + sizeof(BlockCount);
  const double partialBytes = 8.0 * p + sizeof(std::int32_t) + sizeof(BlockCount) + sizeof(std::size_t);
  return 2.0 * monomials * monomialBytes + 3.0 * building * partialBytes;
}

// The box of states after some of the strata: per other term, the sums
// reached so far that can still reach its target, and the term's own sums
// so far (from 0 to `length` - 1).
struct Box {
  std::vector<std::int64_t> low;
  std::vector<std::int64_t> high;
  std::int64_t length = 1;

  void place(const TermPlan& plan, std::span<const std::int64_t> reached, std::span<const std::int64_t> toCome) {
    const std::size_t d = plan.nuisance.size();
    low.resize(d);
    high.resize(d);
    for (std::size_t j = 0; j < d; ++j) {
      low[j] = std::max<std::int64_t>(0, plan.target[j] - toCome[j]);
      high[j] = std::min(reached[j], plan.target[j]);
    }
  }
  double states() const {
    double states = static_cast<double>(length);
    for (std::size_t j = 0; j < low.size(); ++j) states *= static_cast<double>(std::max<std::int64_t>(0, high[j] - low[j] + 1));
    return states;
  }
  // Row strides of the other terms, the last of them the fastest.
  void strides(std::vector<std::size_t>& stride) const {
    const std::size_t d = low.size();
    stride.resize(d);
    std::size_t step = static_cast<std::size_t>(length);
    for (std::size_t j = d; j-- > 0;) {
      stride[j] = step;
      step *= static_cast<std::size_t>(high[j] - low[j] + 1);
    }
  }
};

Box startBox(const TermPlan& plan) {
  Box box;
  box.place(plan, std::vector<std::int64_t>(plan.nuisance.size(), 0), plan.totalWidth);
  return box;
}

// Walks a plan's boxes from before the first stratum to after the last,
// telling `visit` of each stratum's kind and the boxes before and after it.
template <class Visit>
void walkBoxes(const ExactProblem& problem, const TermPlan& plan, Visit visit) {
  const std::size_t d = plan.nuisance.size();
  std::vector<std::int64_t> reached(d, 0);
  std::vector<std::int64_t> toCome = plan.totalWidth;
  Box box = startBox(plan);
  for (std::size_t i = 0; i < plan.order.size(); ++i) {
    const StratumKind& kind = problem.kinds[static_cast<std::size_t>(plan.order[i])];
    for (std::size_t j = 0; j < d; ++j) {
      const std::int64_t w = kind.width[static_cast<std::size_t>(plan.nuisance[j])];
      reached[j] += w;
      toCome[j] -= w;
    }
    Box next;
    next.length = box.length + kind.width[static_cast<std::size_t>(plan.term)];
    next.place(plan, reached, toCome);
    visit(i, kind, box, next);
    box = std::move(next);
  }
}

}  // namespace

TermPlan planTerm(const ExactProblem& problem, std::int32_t term) {
  TermPlan plan;
  plan.term = term;
  for (std::int32_t j = 0; j < problem.termCount; ++j) {
    if (j != term) plan.nuisance.push_back(j);
  }
  const std::size_t d = plan.nuisance.size();
  const auto k = static_cast<std::size_t>(term);
  plan.target.resize(d);
  for (std::size_t j = 0; j < d; ++j) plan.target[j] = problem.observed[static_cast<std::size_t>(plan.nuisance[j])];
  // The strata whose other terms vary go first, those among them whose
  // term varies too after them, so that the term's own sums spread only
  // once the box of the others has grown; strata where only the term
  // varies come last, on the single row of the targets. Strata with one
  // case sum take no part: their sets, all alike, are not counted.
  std::vector<std::int32_t> othersOnly;
  std::vector<std::int32_t> both;
  std::vector<std::int32_t> termOnly;
  std::vector<double> spread(d, 0.0);
  for (std::int32_t g : problem.kindOf) {
    const StratumKind& kind = problem.kinds[static_cast<std::size_t>(g)];
    plan.offset += kind.base[k];
    bool othersVary = false;
    for (std::size_t j = 0; j < d; ++j) {
      const auto jj = static_cast<std::size_t>(plan.nuisance[j]);
      plan.target[j] -= kind.base[jj];
      spread[j] += static_cast<double>(kind.width[jj]);
      othersVary = othersVary || kind.width[jj] > 0;
    }
    const bool termVaries = kind.width[k] > 0;
    if (othersVary || termVaries) (othersVary ? (termVaries ? both : othersOnly) : termOnly).push_back(g);
  }
  // Among the strata where both vary, those that take the others furthest
  // towards their targets (in shares of their whole spread) for each step
  // of the term's own sum go first (Smith's ratio rule): the box of the
  // others then narrows while the term's rows are still short.
  std::vector<double> progress(problem.kinds.size(), 0.0);
  for (std::size_t g = 0; g < problem.kinds.size(); ++g) {
    const StratumKind& kind = problem.kinds[g];
    for (std::size_t j = 0; j < d; ++j) {
      if (spread[j] > 0.0) progress[g] += static_cast<double>(kind.width[static_cast<std::size_t>(plan.nuisance[j])]) / spread[j];
    }
    progress[g] /= static_cast<double>(std::max<std::int64_t>(1, kind.width[k]));
  }
  std::stable_sort(both.begin(), both.end(), [&](std::int32_t a, std::int32_t b) {
    return progress[static_cast<std::size_t>(a)] > progress[static_cast<std::size_t>(b)];
  });
  plan.order = std::move(othersOnly);
  plan.order.insert(plan.order.end(), both.begin(), both.end());
  plan.order.insert(plan.order.end(), termOnly.begin(), termOnly.end());
  plan.totalWidth.assign(d, 0);
  for (std::int32_t g : plan.order) {
    for (std::size_t j = 0; j < d; ++j) {
      plan.totalWidth[j] += problem.kinds[static_cast<std::size_t>(g)].width[static_cast<std::size_t>(plan.nuisance[j])];
    }
  }
  std::int64_t countBits = 0;
  std::int64_t largestBits = 0;
  for (std::int32_t g : plan.order) {
    const std::int64_t bits = problem.kinds[static_cast<std::size_t>(g)].countBits;
    countBits += bits;
    largestBits = std::max(largestBits, bits);
  }
  plan.plain = countBits <= kPlainBits && largestBits <= kPlainStratumBits;
  plan.scale = plan.plain ? static_cast<std::int32_t>(std::max<std::int64_t>(0, countBits - kPlainStratumBits)) : 0;
  plan.peakStates = startBox(plan).states();
  walkBoxes(problem, plan, [&](std::size_t, const StratumKind&, const Box&, const Box& after) {
    plan.peakStates = std::max(plan.peakStates, after.states());
  });
  const double stateBytes = plan.plain ? sizeof(double) : sizeof(double) + sizeof(std::int32_t);
  plan.bytes = 2.0 * plan.peakStates * stateBytes + polynomialBytes(problem);
  return plan;
}

namespace {

// A kind's polynomial seen from one term: its monomials grouped by the
// other terms' sums (`shifts`, one group after another), each with the
// term's own sum and the count.
template <class Store>
struct Projection {
  std::vector<std::int64_t> shifts;       // groups x others
  std::vector<std::size_t> groupStart;    // groups + 1
  std::vector<std::int64_t> termShift;    // monomials
  std::vector<typename Store::Coefficient> coefficient;
};

template <class Store>
void project(const StratumKind& kind, const TermPlan& plan, std::int32_t p, Projection<Store>& projection) {
  const auto pp = static_cast<std::size_t>(p);
  const std::size_t d = plan.nuisance.size();
  const std::size_t monomials = kind.counts.size();
  const auto other = [&](std::size_t m, std::size_t j) { return kind.offsets[m * pp + static_cast<std::size_t>(plan.nuisance[j])]; };
  std::vector<std::size_t> order(monomials);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    for (std::size_t j = 0; j < d; ++j) {
      if (other(a, j) != other(b, j)) return other(a, j) < other(b, j);
    }
    return false;
  });
  for (std::size_t i = 0; i < monomials; ++i) {
    const std::size_t m = order[i];
    bool newGroup = i == 0;
    for (std::size_t j = 0; j < d && !newGroup; ++j) newGroup = other(m, j) != other(order[i - 1], j);
    if (newGroup) {
      projection.groupStart.push_back(i);
      for (std::size_t j = 0; j < d; ++j) projection.shifts.push_back(other(m, j));
    }
    projection.termShift.push_back(kind.offsets[m * pp + static_cast<std::size_t>(plan.term)]);
    projection.coefficient.push_back(Store::coefficient(kind.counts[m]));
  }
  projection.groupStart.push_back(monomials);
}

// Multiplies the states of `box` in `from` by a kind's polynomial into the
// states of `next` in `to`: each group of monomials moves the rows of the
// part of the box that stays inside `next` by its shifts, and adds each
// row, moved along by the term's own sum and times the count.
template <class Store>
void multiply(const Projection<Store>& projection, const Box& box, const Store& from, const Box& next, Store& to) {
  const std::size_t d = box.low.size();
  std::vector<std::size_t> fromStride;
  std::vector<std::size_t> toStride;
  box.strides(fromStride);
  next.strides(toStride);
  std::vector<std::int64_t> extent(d);
  std::vector<std::int64_t> counter(d);
  const auto length = static_cast<std::size_t>(box.length);
  const std::size_t groups = projection.groupStart.size() - 1;
  for (std::size_t g = 0; g < groups; ++g) {
    const auto shift = std::span<const std::int64_t>(projection.shifts).subspan(g * d, d);
    std::size_t fromAt = 0;
    std::size_t toAt = 0;
    bool empty = false;
    for (std::size_t j = 0; j < d; ++j) {
      const std::int64_t first = std::max(box.low[j], next.low[j] - shift[j]);
      const std::int64_t last = std::min(box.high[j], next.high[j] - shift[j]);
      empty = empty || first > last;
      extent[j] = last - first + 1;
      counter[j] = 0;
      fromAt += static_cast<std::size_t>(first - box.low[j]) * fromStride[j];
      toAt += static_cast<std::size_t>(first + shift[j] - next.low[j]) * toStride[j];
    }
    if (empty) continue;
    const std::size_t begin = projection.groupStart[g];
    const std::size_t end = projection.groupStart[g + 1];
    for (bool more = true; more;) {
      for (std::size_t m = begin; m < end; ++m) {
        to.addProduct(toAt + static_cast<std::size_t>(projection.termShift[m]), from, fromAt, length, projection.coefficient[m]);
      }
      // The next row, the last of the other terms counting fastest.
      more = false;
      for (std::size_t j = d; j-- > 0 && !more;) {
        if (++counter[j] < extent[j]) {
          fromAt += fromStride[j];
          toAt += toStride[j];
          more = true;
        } else {
          counter[j] = 0;
          fromAt -= static_cast<std::size_t>(extent[j] - 1) * fromStride[j];
          toAt -= static_cast<std::size_t>(extent[j] - 1) * toStride[j];
        }
      }
    }
  }
}

// A count as mantissa x 2^exponent, the mantissa the count itself when
// that is a whole number below 2^53.
ScaledCount scaledCount(double mantissa, std::int64_t exponent) {
  int power = 0;
  const double fraction = std::frexp(mantissa, &power);
  const std::int64_t total = exponent + power;
  if (total <= 53) return {std::ldexp(fraction, static_cast<int>(total)), 0};
  return {fraction, total};
}

constexpr double kWorkBetweenReports = 0x1.0p24;

template <class Store>
std::vector<ConditionalCount> countWith(const ExactProblem& problem, const TermPlan& plan, const CountingProgress& working) {
  std::vector<Projection<Store>> projections(problem.kinds.size());
  std::vector<char> projected(problem.kinds.size(), 0);
  const auto states = static_cast<std::size_t>(plan.peakStates);
  Store current;
  Store next;
  current.reserve(states);
  next.reserve(states);
  Box box = startBox(plan);
  current.clear(1);
  current.setOne(0, plan.scale);
  const auto total = static_cast<std::int32_t>(plan.order.size());
  double work = 0.0;
  walkBoxes(problem, plan, [&](std::size_t i, const StratumKind& kind, const Box& before, const Box& after) {
    const auto g = static_cast<std::size_t>(plan.order[i]);
    if (projected[g] == 0) {
      project(kind, plan, problem.termCount, projections[g]);
      projected[g] = 1;
    }
    const auto size = static_cast<std::size_t>(after.states());
    next.clear(size);
    multiply(projections[g], before, current, after, next);
    next.finishStep(size);
    std::swap(current, next);
    box = after;
    work += static_cast<double>(size) * static_cast<double>(kind.counts.size());
    if (working && (work >= kWorkBetweenReports || i + 1 == plan.order.size())) {
      working(static_cast<std::int32_t>(i) + 1, total);
      work = 0.0;
    }
  });
  // After the last stratum the box is the one row of the targets.
  std::vector<ConditionalCount> distribution;
  for (std::int64_t u = 0; u < box.length; ++u) {
    const ScaledCount held = current.count(static_cast<std::size_t>(u), plan.scale);
    if (held.mantissa == 0.0) continue;
    distribution.push_back({plan.offset + u, scaledCount(held.mantissa, held.exponent)});
  }
  return distribution;
}

}  // namespace

std::vector<ConditionalCount> countDistribution(const ExactProblem& problem, const TermPlan& plan,
                                                const CountingProgress& working) {
  if (plan.plain) return countWith<PlainCountStore>(problem, plan, working);
  return countWith<BlockCountStore>(problem, plan, working);
}

}  // namespace pellucida::exact_counting
