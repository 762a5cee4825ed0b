// Memory the system refuses after a study has been fitted: under the
// extended limits LR evaluates strata beyond ten records by a recursion
// whose working space it allocates again, and a refusal there must end in
// the message of a data set too large, not in a crash or half a table. So
// must one met by EXACT while a thread counts a term.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "robustness/hostile_files.h"
#include "robustness/live_heap.h"
#include "session/commands/handlers.h"
#include "session/session.h"
#include "support/session_harness.h"

namespace pellucida::testing {
namespace {

// One stratum of 1000 records with 500 cases: the recursion's working
// space for it is over 100 KB, far more than any line of the screen.
std::string oneLargeStratum() {
  std::vector<std::vector<std::uint64_t>> cases;
  for (int i = 0; i < 1000; ++i) {
    const double y = i < 500 ? 1.0 : 0.0;
    const double a = static_cast<double>((i * 37) % 11) / 10.0;
    const double b = static_cast<double>((i * 53) % 7) / 7.0 + (i < 500 ? 0.1 : 0.0);
    cases.push_back({bitsOf(y), bitsOf(1.0), bitsOf(a), bitsOf(b)});
  }
  return rawSysFile({"Y", "S", "A", "B"}, cases, true);
}

// Lifts the refusal whatever the test's end.
struct Refusal {
  explicit Refusal(std::size_t bytes) { refuseBlocksFrom(bytes); }
  ~Refusal() { refuseBlocksFrom(0); }
};

// LR with every block of 64 KB or more refused: the message, and the fit
// kept as it was.
void expectLrRefusedKeepingTheFit(SessionHarness& harness, const std::vector<double>& fitted) {
  Session& session = harness.session();
  const std::size_t before = harness.screen().size();
  {
    const Refusal refusal(64 * 1024);
    EXPECT_FALSE(lrCommand(session).failed());
  }
  EXPECT_EQ(harness.screen().substr(before), "This data set is too large.\r\n");
  EXPECT_TRUE(session.baseModelFitted);
  EXPECT_EQ(session.lastFit.coefficients, fitted);
}

TEST(RefusedMemory, LrSaysTheDataSetIsTooLargeAndKeepsTheFit) {
  SessionHarness harness({"USE D", "MODEL Y=CONSTANT+A+B", "STRATUM S", "ESTIMATE", "LR", "QUIT"}, ordinaryTime(),
                         extendedLimits(1ULL << 30));
  harness.directory().write("D.SYS", oneLargeStratum());
  ASSERT_EQ(harness.run(), 0);
  Session& session = harness.session();
  ASSERT_TRUE(session.baseModelFitted) << harness.screenAfterStartUp();
  const std::string screen = harness.screenAfterStartUp();
  const std::size_t table = screen.find("H0:  coeff = 0");
  ASSERT_NE(table, std::string::npos) << screen;
  const std::vector<double> fitted = session.lastFit.coefficients;

  expectLrRefusedKeepingTheFit(harness, fitted);

  // With the memory back, LR prints the table it printed before.
  const std::size_t again = harness.screen().size();
  EXPECT_FALSE(lrCommand(session).failed());
  const std::string lrTable = screen.substr(table, screen.find("\r\n>", table) - table);
  EXPECT_EQ(harness.screen().substr(again), "\r\n\r\n" + lrTable);
}

// Ten strata of 1000 records, 500 of them cases, in blocks of their own:
// the recursion's working space, over 100 KB, is had by the threads that
// share the fit, and a refusal there must reach the command as well.
TEST(RefusedMemory, AThreadRefusedMemoryEndsTheFitWithTheMessageOfTheCommand) {
  std::vector<std::vector<std::uint64_t>> cases;
  for (int s = 0; s < 10; ++s) {
    for (int i = 0; i < 1000; ++i) {
      const double a = static_cast<double>((i * 37 + s) % 11) / 10.0;
      const double b = static_cast<double>((i * 53) % 7) / 7.0 + (i < 500 ? 0.1 : 0.0);
      cases.push_back({bitsOf(i < 500 ? 1.0 : 0.0), bitsOf(static_cast<double>(s + 1)), bitsOf(a), bitsOf(b)});
    }
  }
  SessionHarness harness({"USE D", "MODEL Y=CONSTANT+A+B", "STRATUM S", "ESTIMATE", "LR", "QUIT"}, ordinaryTime(),
                         extendedLimits(1ULL << 30, 2));
  harness.directory().write("D.SYS", rawSysFile({"Y", "S", "A", "B"}, cases, true));
  ASSERT_EQ(harness.run(), 0);
  Session& session = harness.session();
  ASSERT_TRUE(session.baseModelFitted) << harness.screenAfterStartUp();
  const std::vector<double> fitted = session.lastFit.coefficients;

  expectLrRefusedKeepingTheFit(harness, fitted);
}

// 300 pairs whose terms A and B take whole values 0 to 4: counting either
// term holds the states of the sums of both in blocks of over 256 KB,
// while the data and the strata's polynomials take blocks below that. On
// two threads the terms are counted by the workers alone, and a refusal
// there reaches EXACT as it would on the calling thread.
TEST(RefusedMemory, ATermRefusedMemoryOnAThreadEndsExactWithTheMessage) {
  std::vector<std::vector<std::uint64_t>> cases;
  for (int s = 0; s < 300; ++s) {
    for (int i = 0; i < 2; ++i) {
      const double a = static_cast<double>((s * 7 + i * 3) % 5);
      const double b = static_cast<double>((s * 11 + i) % 5);
      cases.push_back({bitsOf(i == 0 ? 1.0 : 0.0), bitsOf(static_cast<double>(s + 1)), bitsOf(a), bitsOf(b)});
    }
  }
  const std::string study = rawSysFile({"Y", "S", "A", "B"}, cases, true);
  const auto exactScreen = [&](std::size_t refusedFrom) {
    SessionHarness harness({"USE D", "MODEL Y=CONSTANT+A+B", "STRATUM S", "EXACT A B", "QUIT"}, ordinaryTime(),
                           extendedLimits(1ULL << 30, 2));
    harness.directory().write("D.SYS", study);
    const Refusal refusal(refusedFrom);
    EXPECT_EQ(harness.run(), 0);
    return harness.screenAfterStartUp();
  };
  const std::string counted = exactScreen(0);
  ASSERT_NE(counted.find("Exact conditional tests"), std::string::npos) << counted;
  EXPECT_EQ(exactScreen(256 * 1024),
            "\r\n>Variables in MYSTAT/SYSTAT file are:\r\n\r\n"
            "         Y              S              A              B    \r\n"
            ">>>This data set is too large.\r\n\r\n> \r\n");
}

}  // namespace
}  // namespace pellucida::testing
