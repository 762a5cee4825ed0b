// The counting behind exact conditional inference: the strata's generating
// polynomials and their product over a box of states pruned to those that
// can still reach the observed sums of the other terms. Used by
// exact_conditional.cpp; the derivation is in docs/exact-conditional.md.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "estimation/exact/exact_types.h"
#include "estimation/strata_data.h"

namespace pellucida::exact_counting {

// Strata alike in their numbers of cases and records and in the multiset
// of their records' term vectors share one generating polynomial.
struct StratumKind {
  std::int32_t cases = 0;
  std::int32_t records = 0;
  std::int32_t chosen = 0;   // the size of the smaller group, whose sets are counted
  bool reflect = false;      // the chosen sets are of controls: the case sums are the totals less theirs
  std::vector<std::int32_t> multiplicity;  // per distinct record vector (type)
  std::vector<std::int32_t> values;        // types x termCount
  std::vector<std::int64_t> base;          // per term: the least case sum
  std::vector<std::int64_t> width;         // per term: the greatest case sum less the least
  double monomialBound = 0.0;              // at most this many distinct case sums
  double buildBound = 0.0;                 // and at most this many partial states while they are built
  std::int32_t strata = 0;                 // strata of this kind
  std::int64_t countBits = 0;              // bits enough for the count of a stratum's sets
  // The polynomial, once built: per monomial the case sums less `base`,
  // monomials in increasing order of these, and the number of sets.
  std::vector<std::int64_t> offsets;
  std::vector<BlockCount> counts;
};

struct ExactProblem {
  std::int32_t termCount = 0;
  std::vector<StratumKind> kinds;
  std::vector<std::int32_t> kindOf;      // per stratum with cases and controls, in data order
  std::vector<std::int64_t> observed;    // per term: its sum over the cases
};

// Reads the data into `problem`, checking that they fit together and that
// every term is whole-valued; a failure names the term in `term`.
ExactStatus readProblem(const StrataData& data, ExactProblem& problem, std::int32_t& term);

// Builds every kind's polynomial.
void buildPolynomials(ExactProblem& problem);

// The counting of one term's distribution, laid out before any of it is
// done: the strata in the order they are multiplied in, the target of each
// other term, and the states and bytes it needs.
struct TermPlan {
  std::int32_t term = 0;                 // from 0
  std::vector<std::int32_t> nuisance;    // the other terms, from 0
  std::vector<std::int32_t> order;       // kinds of the strata, in the order they are multiplied in
  std::vector<std::int64_t> target;      // per other term: its observed sum less the strata's least sums
  std::vector<std::int64_t> totalWidth;  // per other term: the widths of the strata in `order`, added
  std::int64_t offset = 0;               // the strata's least sums of the term itself, added
  bool plain = true;                     // counts held as plain doubles (else with a block each)
  std::int32_t scale = 0;                // plain counts are held times 2^-scale
  double peakStates = 0.0;
  double bytes = 0.0;
};

TermPlan planTerm(const ExactProblem& problem, std::int32_t term);

// Counts the distribution of the planned term: per value of its sum over
// the cases (with a count), the number of case sets that give it and the
// observed sums of the other terms. `working`, when given, hears of the
// strata done.
using CountingProgress = std::function<void(std::int32_t strataDone, std::int32_t strataTotal)>;
std::vector<ConditionalCount> countDistribution(const ExactProblem& problem, const TermPlan& plan,
                                                const CountingProgress& working);

}  // namespace pellucida::exact_counting
