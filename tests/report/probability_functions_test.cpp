/*
 * Checks the probability routines against published values to ten significant digits and pins
 * their exact results at the edges. The edges are zero and negative arguments, the cut-offs beyond
 * which a tail is exactly 0 or 1, and the fault flag that normalQuantile sets for probabilities it
 * does not invert. Each table-driven test names the failing case with SCOPED_TRACE.
 */
#include "report/probability_functions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace pellucida {
namespace {

// Agreement to 10 significant digits: within one unit of the tenth digit.
void expectTenDigits(double actual, double expected) {
  // The unit is one in the tenth significant digit of expected. For 0.5723649429, floor(log10) is
  // -1, giving 1e-10; for 12.80182748 it is 1, giving 1e-8. Expected must be nonzero, so zero
  // results are checked with EXPECT_EQ instead.
  const double unit = std::pow(10.0, std::floor(std::log10(std::abs(expected))) - 9.0);
  EXPECT_NEAR(actual, expected, unit) << "expected " << expected;
}

TEST(LogGamma, PublishedValues) {
  expectTenDigits(logGamma(0.5), 0.5723649429);
  expectTenDigits(logGamma(3.0), 0.6931471805);
  expectTenDigits(logGamma(10.0), 12.80182748);
  // Zero and negative arguments give exactly 0.0 rather than a value of the function.
  EXPECT_EQ(logGamma(0.0), 0.0);
  EXPECT_EQ(logGamma(-2.5), 0.0);
}

TEST(NormalTail, PublishedValues) {
  EXPECT_EQ(normalTail(0.0, true), 0.5);
  EXPECT_EQ(normalTail(0.0, false), 0.5);
  expectTenDigits(normalTail(1.96, true), 0.02499789515);
  expectTenDigits(normalTail(-1.96, true), 0.9750021049);
  expectTenDigits(normalTail(1.28, true), 0.1002725680);
  expectTenDigits(normalTail(18.66, true), 5.236560606E-78);
  // Beyond the cut-offs the tails are exact.
  EXPECT_EQ(normalTail(7.5, false), 1.0);
  EXPECT_EQ(normalTail(-7.5, true), 1.0);
  EXPECT_EQ(normalTail(18.7, true), 0.0);
  // Below 18.66 the upper tail is still computed.
  EXPECT_GT(normalTail(7.5, true), 0.0);
}

TEST(ChiSquareTail, PublishedValues) {
  struct Case {
    double x;
    std::int32_t df;
    double expected;
  };
  constexpr Case kCases[] = {
      {3.841459, 1, 0.04999999466},  {5.991465, 2, 0.04999998868}, {0.5, 2, 0.7788007831},
      {7.814728, 3, 0.04999999783},  {20.0, 10, 0.02925268808},    {300.0, 1, 3.294362383E-67},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "x = " << c.x << ", df = " << c.df);
    expectTenDigits(chiSquareTail(c.x, c.df), c.expected);
  }
  // The only term of df 2 at x = 300 has an exponent of -150 and is left out.
  EXPECT_EQ(chiSquareTail(300.0, 2), 0.0);
  // A non-positive statistic or zero degrees of freedom gives a tail of exactly 1.
  EXPECT_EQ(chiSquareTail(0.0, 3), 1.0);
  EXPECT_EQ(chiSquareTail(-1.0, 3), 1.0);
  EXPECT_EQ(chiSquareTail(5.0, 0), 1.0);
}

TEST(ChiSquareTail, ManyDegreesOfFreedomUseTheCubeRootApproximation) {
  // At the distribution's mean the cube-root approximation is close to one half.
  const double p = chiSquareTail(100.0, 100);
  EXPECT_NEAR(p, 0.4812, 5e-4);
}

TEST(NormalQuantile, PublishedValues) {
  struct Case {
    double p;
    double expected;
    std::int32_t fault;
  };
  constexpr Case kCases[] = {
      {0.025, -1.959963999, 0}, {0.005, -2.575829298, 0}, {0.25, -0.6744897494, 0},
      {0.975, 1.959963999, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "p = " << c.p);
    // Starting at -1 shows that every call writes the flag, since no case expects -1.
    std::int32_t fault = -1;
    expectTenDigits(normalQuantile(c.p, fault), c.expected);
    EXPECT_EQ(fault, c.fault);
  }
  struct Exact {
    double p;
    std::int32_t fault;
  };
  // Out-of-range p, including 1.0E-21, returns 0.0 with fault 1; p = 0.5 also returns exactly 0.0,
  // but with fault 0.
  constexpr Exact kExact[] = {{0.5, 0}, {0.0, 1}, {1.0, 1}, {1.0E-21, 1}, {-0.5, 1}, {1.5, 1}};
  for (const Exact& c : kExact) {
    SCOPED_TRACE(testing::Message() << "p = " << c.p);
    std::int32_t fault = -1;
    EXPECT_EQ(normalQuantile(c.p, fault), 0.0);
    EXPECT_EQ(fault, c.fault);
  }
}

}  // namespace
}  // namespace pellucida
