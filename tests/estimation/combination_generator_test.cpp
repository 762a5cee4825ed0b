/*
 * Tests CombinationGenerator, which after start(n, m) walks through every set of m positions among
 * 1 to n, beginning with positions n − m + 1 to n. Each next call reports the one position that
 * enters and the one that leaves. The tests replay those steps on a bitset and check that the C(n,
 * m) − 1 steps reach each set exactly once. exchangeSequence must hold the same steps for each
 * shape as record exchanges, with position q as record n − q.
 */
#include "estimation/likelihood/combination_generator.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cstdint>
#include <set>
#include <vector>

namespace pellucida {
namespace {

using Positions = std::bitset<kMaxStratumSize + 1>;  // bit q for position q

TEST(CombinationGenerator, FourChooseTwoInChaseOrder) {
  CombinationGenerator generator;
  generator.start(4, 2);
  Positions set;
  // The generator starts from the last m positions, here {3, 4}, and the five steps then reach {1,
  // 4}, {2, 4}, {2, 3}, {1, 3} and {1, 2} in turn.
  set.set(3).set(4);
  const std::vector<std::pair<int, int>> expectedSteps = {{1, 3}, {2, 1}, {3, 4}, {1, 2}, {2, 3}};
  const std::vector<Positions> expectedSets = {
      Positions().set(1).set(4), Positions().set(2).set(4), Positions().set(2).set(3),
      Positions().set(1).set(3), Positions().set(1).set(2)};
  CombinationStep step;
  for (std::size_t i = 0; i < expectedSteps.size(); ++i) {
    ASSERT_TRUE(generator.next(step)) << "step " << i;
    EXPECT_EQ(step.in, expectedSteps[i].first) << "step " << i;
    EXPECT_EQ(step.out, expectedSteps[i].second) << "step " << i;
    set.set(static_cast<std::size_t>(step.in)).reset(static_cast<std::size_t>(step.out));
    EXPECT_EQ(set, expectedSets[i]) << "step " << i;
  }
  // All six of the C(4, 2) sets have been visited, so no further step is reported.
  EXPECT_FALSE(generator.next(step));
}

// After each pass, result equals C(n − m + i, i), so the division is exact; for example, for (4,
// 2) the passes give 1·3/1 = 3 and then 3·4/2 = 6.
std::int64_t binomial(int n, int m) {
  std::int64_t result = 1;
  for (int i = 1; i <= m; ++i) {
    result = result * (n - m + i) / i;
  }
  return result;
}

TEST(CombinationGenerator, VisitsEverySetOnceByExchangingOneMember) {
  for (int n = 2; n <= kMaxStratumSize; ++n) {
    for (int m = 1; m <= n - 1; ++m) {
      SCOPED_TRACE(testing::Message() << "n = " << n << ", m = " << m);
      CombinationGenerator generator;
      generator.start(n, m);
      Positions set;
      for (int q = n - m + 1; q <= n; ++q) {
        set.set(static_cast<std::size_t>(q));
      }
      std::set<unsigned long> seen = {set.to_ulong()};
      CombinationStep step;
      std::int64_t steps = 0;
      while (generator.next(step)) {
        ++steps;
        ASSERT_LE(steps, binomial(n, m));
        ASSERT_GE(step.in, 1);
        ASSERT_LE(step.in, n);
        ASSERT_GE(step.out, 1);
        ASSERT_LE(step.out, n);
        // The entering position must be outside the set and the leaving one inside it, so the set
        // always keeps m members.
        ASSERT_FALSE(set.test(static_cast<std::size_t>(step.in)));
        ASSERT_TRUE(set.test(static_cast<std::size_t>(step.out)));
        set.set(static_cast<std::size_t>(step.in)).reset(static_cast<std::size_t>(step.out));
        seen.insert(set.to_ulong());
      }
      // seen also holds the starting set, so steps + 1 distinct entries mean all C(n, m) sets are
      // reached and none is repeated.
      EXPECT_EQ(steps + 1, binomial(n, m));
      EXPECT_EQ(static_cast<std::int64_t>(seen.size()), binomial(n, m));
    }
  }
}

TEST(CombinationGenerator, TheCompiledSequencesAreTheGeneratorsSteps) {
  // Every shape's table of exchanges, as records (position q is record
  // n - q), followed by one exchange of the first record for itself.
  for (int n = 0; n <= kMaxStratumSize; ++n) {
    // Includes n = 0, m = 0 and m = n, where the starting set is the only one and the sequence has
    // no steps.
    for (int m = 0; m <= n; ++m) {
      SCOPED_TRACE(testing::Message() << "n = " << n << ", m = " << m);
      const ExchangeSequence sequence = exchangeSequence(n, m);
      CombinationGenerator generator;
      generator.start(n, m);
      CombinationStep step;
      int i = 0;
      while (generator.next(step)) {
        ASSERT_LT(i, sequence.count);
        ASSERT_LT(sequence.steps[i], sequence.exchangeCount);
        const RecordExchange& exchange = sequence.exchanges[sequence.steps[i]];
        EXPECT_EQ(exchange.entering, n - step.in) << "step " << i;
        EXPECT_EQ(exchange.leaving, n - step.out) << "step " << i;
        ++i;
      }
      EXPECT_EQ(i, sequence.count);
      EXPECT_EQ(sequence.count + 1, binomial(n, m));
      ASSERT_LT(sequence.steps[sequence.count], sequence.exchangeCount);
      const RecordExchange& last = sequence.exchanges[sequence.steps[sequence.count]];
      EXPECT_EQ(last.entering, 0);
      EXPECT_EQ(last.leaving, 0);
    }
  }
}

}  // namespace
}  // namespace pellucida
