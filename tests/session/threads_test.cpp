// A session of the extended mode on studies beyond the fixed limits prints
// the same bytes, writes the same results file and keeps the same fit to
// the bit, whatever the number of threads that share its fits; so does
// EXACT, whose terms share the threads on any data, and so does a file
// large enough to be read in parts at once.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/session_harness.h"
#include "support/sys_fixture.h"

namespace pellucida::testing {
namespace {

// `strata` sets of `cases` cases and `controls` controls with variables S
// (the set), Y (1 for a case), A and B continuous and E an exposure of 0
// or 1 more common among the cases; the values from a fixed generator.
std::string studyFile(std::int32_t strata, std::int32_t cases, std::int32_t controls) {
  const std::int32_t size = cases + controls;
  std::mt19937 engine(2024);
  const auto value = [&engine] { return static_cast<double>(static_cast<std::int32_t>(engine() % 400U) - 200) / 100.0; };
  return sysFile({"S", "Y", "A", "B", "E"}, static_cast<std::size_t>(strata) * static_cast<std::size_t>(size),
                 [&](std::size_t k, std::span<double> row) {
                   const bool isCase = static_cast<std::int32_t>(k % static_cast<std::size_t>(size)) < cases;
                   row[0] = static_cast<double>(k / static_cast<std::size_t>(size) + 1);
                   row[1] = isCase ? 1.0 : 0.0;
                   row[2] = value() + (isCase ? 0.3 : 0.0);
                   row[3] = value();
                   row[4] = engine() % 100U < (isCase ? 20U : 10U) ? 1.0 : 0.0;
                 });
}

// `strata` sets of one case and three controls with variables S, Y and
// three exposures in whole numbers, more common among the cases: E (0 or
// 1), F (0 to 2) and G (0 or 1); the values from a fixed generator.
std::string exposuresFile(std::int32_t strata) {
  std::mt19937 engine(2025);
  return sysFile({"S", "Y", "E", "F", "G"}, static_cast<std::size_t>(strata) * 4, [&](std::size_t k, std::span<double> row) {
    const bool isCase = k % 4 == 0;
    row[0] = static_cast<double>(k / 4 + 1);
    row[1] = isCase ? 1.0 : 0.0;
    row[2] = engine() % 100U < (isCase ? 40U : 20U) ? 1.0 : 0.0;
    row[3] = static_cast<double>(engine() % (isCase ? 3U : 2U));
    row[4] = engine() % 100U < (isCase ? 50U : 30U) ? 1.0 : 0.0;
  });
}

struct ThreadedRun {
  std::string screen;
  std::string results;
  std::vector<std::uint64_t> lastFit;
};

ThreadedRun runWithThreads(const std::string& study, const std::vector<std::optional<std::string>>& typed,
                           std::int32_t threads) {
  std::vector<std::optional<std::string>> lines = {"USE D", "OUTPUT RES", "STRATUM S"};
  lines.insert(lines.end(), typed.begin(), typed.end());
  lines.emplace_back("QUIT");
  SessionHarness harness(lines, ordinaryTime(), extendedLimits(1ULL << 30, threads));
  harness.directory().write("D.SYS", study);
  EXPECT_EQ(harness.run(), 0);
  ThreadedRun run{harness.screenAfterStartUp(), harness.directory().read("RES.DAT"), {}};
  const FitResult& fit = harness.session().lastFit;
  for (const double b : fit.coefficients) run.lastFit.push_back(std::bit_cast<std::uint64_t>(b));
  for (const double c : fit.covariance.entries) run.lastFit.push_back(std::bit_cast<std::uint64_t>(c));
  run.lastFit.push_back(std::bit_cast<std::uint64_t>(fit.logLikelihood));
  return run;
}

TEST(Threads, EveryNumberOfThreadsPrintsTheSameBytesBeyondTheFixedLimits) {
  const struct {
    const char* name;
    std::string study;
    std::vector<std::optional<std::string>> typed;
    const char* shown;  // in the results
  } kStudies[] = {
      {"3000 sets of 1:3, a product term, LR and DROP",
       studyFile(3000, 1, 3),
       {"MODEL Y = CONSTANT + A + B + A*B", "ESTIMATE", "LR", "DROP"},
       " DROP: "},
      {"300 sets of 40 with 8 cases under Firth's penalty",
       studyFile(300, 8, 32),
       {"PENALTY FIRTH", "MODEL Y = CONSTANT + E + A", "ESTIMATE", "DROP"},
       " DROP: "},
      {"EXACT of three terms and of one on 80 sets of 1:3",
       exposuresFile(80),
       {"MODEL Y = CONSTANT + E + F + G", "ESTIMATE", "EXACT E F G", "EXACT F"},
       "Exact conditional tests"},
      {"35,000 pairs, a file large enough to be read in parts",
       studyFile(35000, 1, 1),
       {"MODEL Y = CONSTANT + A + E", "ESTIMATE"},
       "Dependent Variable"},
  };
  for (const auto& study : kStudies) {
    const ThreadedRun one = runWithThreads(study.study, study.typed, 1);
    ASSERT_NE(one.results.find(study.shown), std::string::npos) << study.name << "\n" << one.results;
    for (const std::int32_t threads : {2, 7}) {
      const ThreadedRun many = runWithThreads(study.study, study.typed, threads);
      EXPECT_EQ(many.screen, one.screen) << study.name << ", " << threads;
      EXPECT_EQ(many.results, one.results) << study.name << ", " << threads;
      EXPECT_EQ(many.lastFit, one.lastFit) << study.name << ", " << threads;
    }
  }
}

// A file large enough to be read in parts, with an end mark before its
// end: in place of the length byte of its 50001st case record, or ending a
// first copy of the file before a second. Whatever the threads, ESTIMATE
// finds the damage where the mark stands and fits nothing.
TEST(Threads, AnEndMarkBeforeTheEndIsDamageOnEveryNumberOfThreads) {
  const std::string study = studyFile(35000, 1, 1);
  constexpr std::size_t kCaseBytes = 42;  // five 8-byte values and two length bytes
  const std::size_t firstCase = study.size() - 1 - 70000 * kCaseBytes;
  std::string endMarkBefore = study;
  endMarkBefore[firstCase + 50000 * kCaseBytes] = static_cast<char>(0x82);
  const std::pair<std::string, std::string> kFiles[] = {
      {endMarkBefore, "The active file is damaged at record 50001.\r\n"},
      {study + study, "The active file is damaged at record 70001.\r\n"},
  };
  for (const auto& [bytes, message] : kFiles) {
    for (const std::int32_t threads : {1, 2, 7}) {
      SCOPED_TRACE(threads);
      const ThreadedRun run = runWithThreads(bytes, {"MODEL Y = CONSTANT + A + E", "ESTIMATE"}, threads);
      EXPECT_TRUE(run.screen.ends_with(">" + message + ">" + " \r\n")) << run.screen;
      EXPECT_EQ(run.results, "");
    }
  }
}

}  // namespace
}  // namespace pellucida::testing
