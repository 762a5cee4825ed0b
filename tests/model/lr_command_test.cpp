// LR: its refusals and failures, and what its statistics are refitted on.
#include <gtest/gtest.h>

#include <string>

#include "support/screen_text.h"
#include "datafile/sys_file_writer.h"
#include "model/expected_output.h"
#include "platform/byte_io.h"
#include "session/handlers.h"

namespace pellucida::testing {
namespace {

const std::string kHeading = "\r\nH0:  coeff = 0    lr statistic (1 df)    P-value";

// Four matched sets with two predictors that fit without trouble.
const char* const kSmall =
    "Y,STRATUM,X,W\n"
    "1,1,2.5,1\n0,1,1.0,0\n0,1,3.0,1\n"
    "1,2,1.5,0\n0,2,0.5,1\n"
    "1,3,0.2,1\n0,3,1.1,1\n0,3,0.7,0\n"
    "1,4,2.0,1\n0,4,1.0,0\n";

struct Refusal {
  const char* what;
  const char* csv;
  std::vector<const char*> typed;  // before SUBMIT
  std::string output;              // what the batch prints, to its end
  bool fittedAfter;
};

TEST(LrRefusals, MessageAndTheEndOfTheBatch) {
  const std::string noBase = "A base model must be fitted first.\r\n";
  const Refusal refusals[] = {
      {"nothing fitted", kSmall, {"USE DATA"}, noBase, false},
      {"an ESTIMATE that did not converge", kSmall,
       {"USE DATA", "STRATUM STRATUM", "MODEL Y = CONSTANT + X + W", "TOL -1", "ESTIMATE"}, noBase, false},
      {"a MODEL after the fit", kSmall,
       {"USE DATA", "STRATUM STRATUM", "MODEL Y = CONSTANT + X + W", "ESTIMATE", "MODEL Y = CONSTANT + X + W"},
       noBase, false},
      {"one term", kSmall, {"USE DATA", "STRATUM STRATUM", "MODEL Y = CONSTANT + X", "ESTIMATE"},
       "Likelihood ratio statistics are not computed\r\nwhen there are fewer than two predictors.\r\n", true},
      // The rows printed before stay; here the first fit fails.
      {"a refit that does not converge", kSmall,
       {"USE DATA", "STRATUM STRATUM", "MODEL Y = CONSTANT + X + W", "ESTIMATE", "TOL -1"},
       kHeading + "\r\n\r\nPELLUCIDA did not converge.\r\n", true},
  };
  for (const Refusal& r : refusals) {
    std::vector<std::optional<std::string>> typed(r.typed.begin(), r.typed.end());
    typed.insert(typed.end(), {"SUBMIT RUN", "QUIT"});
    FolderSession run({{"DATA.SYS", sysFileFromCsv(r.csv)}, {"RUN.CMD", "LR\r\nSWITCH ON\r\n"}}, typed);
    EXPECT_EQ(run.outputBeforeQuit(), r.output) << r.what;
    EXPECT_FALSE(run.session().printIterations) << r.what;
    EXPECT_EQ(run.session().baseModelFitted, r.fittedAfter) << r.what;
  }
}

// No data reach this through ESTIMATE either, which inverts the same
// information first: LR meets a matrix without an inverse only if the
// analysis changed. Values near 3e8 lose the variance of a set to rounding,
// which here leaves it negative.
TEST(LrRefusals, RefitWithoutAnInverseEndsLr) {
  FolderSession run({{"DATA.SYS", sysFileFromCsv(kSmall)}},
                    {"USE DATA", "STRATUM STRATUM", "MODEL Y = CONSTANT + X + W", "ESTIMATE", "QUIT"});
  Session& session = run.session();
  ASSERT_TRUE(session.baseModelFitted);
  const auto start = static_cast<std::size_t>(session.analysis.rowsStart);
  for (int r = 0; r < session.analysis.completeRecords; ++r) {
    session.valueStore.at(start + 2 * static_cast<std::size_t>(r)) = r % 3 == 0 ? 300000002.0 : 300000004.0;
  }
  const Outcome outcome = lrCommand(session);
  ASSERT_TRUE(outcome.failed());
  EXPECT_EQ(outcome.failure()->error, CommandError::NotInvertible);
  EXPECT_EQ(session.lastFit.status, FitStatus::FactorisationFailed);
  EXPECT_TRUE(session.baseModelFitted);
}

// No data reach this through ESTIMATE, which fits the same strata first:
// LR meets a stratum of more than 10 records only if the analysis changed.
TEST(LrRefusals, StratumTooLargeForTheRefitEndsLr) {
  FolderSession run({{"DATA.SYS", sysFileFromCsv(kSmall)}},
                    {"USE DATA", "STRATUM STRATUM", "MODEL Y = CONSTANT + X + W", "ESTIMATE", "QUIT"});
  Session& session = run.session();
  ASSERT_TRUE(session.baseModelFitted);
  session.analysis.strata.at(0).controlCount = 10;
  const Outcome outcome = lrCommand(session);
  ASSERT_TRUE(outcome.failed());
  EXPECT_EQ(outcome.failure()->error, CommandError::StratumTooLarge);
  EXPECT_EQ(session.lastFit.status, FitStatus::SizeLimitExceeded);
  EXPECT_TRUE(session.baseModelFitted);
}

// The LR table of the infertility data, with `extra` rows after it.
std::string expectedInfertTable(const Lines& extra = {}) { return afterTypedCommand(kInfertLrTable + extra) + "\r\n"; }

// A file of two variables that does not hold rectangular data.
std::string notRectangular() {
  StringByteSink sink;
  UnformattedRecordWriter writer(sink);
  VariableDirectory directory;
  directory.variableCount = 2;
  directory.fileType = 2;
  directory.precision = 2;
  directory.names.at(0) = {' ', ' ', ' ', ' ', ' ', ' ', ' ', 'A', ' ', ' ', ' ', ' '};
  directory.names.at(1) = {' ', ' ', ' ', ' ', ' ', ' ', ' ', 'B', ' ', ' ', ' ', ' '};
  countVariableKinds(directory);
  writeSysHead(writer, directory, {});
  writer.finish();
  return sink.text();
}

// LR refits the analysis of the base model as it was fitted: in the order
// of the groups of that ESTIMATE, labelled with the names of its file,
// whatever CASES, CONTROLS or USE did since.
TEST(LrBase, RefitsTheAnalysisAsItWasFitted) {
  struct Case {
    const char* what;
    const char* file;
    const char* fittedOrder;
    const char* since;
  };
  const Case cases[] = {
      {"CONTROLS since", "INFERT", "CASES", "CONTROLS"},
      {"CASES since", "INFERTCF", "CONTROLS", "CASES"},
      {"a USE that found no file", "INFERT", "CASES", "USE NOSUCH"},
      {"a USE of data that are not rectangular", "INFERT", "CASES", "USE OTHER"},
  };
  for (const Case& c : cases) {
    FolderSession run({{std::string(c.file) + ".SYS", readFixture(std::string(c.file) + ".SYS")},
                       {"OTHER.SYS", notRectangular()}},
                      {std::string("USE ") + c.file, "STRATUM STRATUM", "TOL 1E-10",
                       "MODEL CASE = CONSTANT + SPONT + INDUCED + AGE*SPONT", c.fittedOrder, "ESTIMATE", c.since,
                       "LR", "QUIT"});
    EXPECT_EQ(run.outputBeforeQuit(), expectedInfertTable()) << c.what;
  }
}

// A coefficient that is 0 at the maximum, as that of a matching variable,
// gets a statistic of 0 and a P value of 1; a second LR prints the same
// table; with a tolerance of 1 every refit stops at once, and every
// statistic is 0.
TEST(LrBase, ZeroCoefficientsRepeatedRunsAndATolerantRefit) {
  FolderSession run({{"INFERT.SYS", readFixture("INFERT.SYS")}},
                    {"USE INFERT", "STRATUM STRATUM", "TOL 1E-10",
                     "MODEL CASE = CONSTANT + SPONT + INDUCED + AGE*SPONT + EDUC", "ESTIMATE", "LR", "LR", "TOL 1",
                     "LR", "QUIT"});
  const std::vector<std::string> outputs = run.outputs();
  ASSERT_EQ(outputs.size(), 11u);
  EXPECT_EQ(outputs[6], expectedInfertTable({"     EDUC               .0000           1.0000"}));
  EXPECT_EQ(outputs[7], outputs[6]);
  EXPECT_EQ(outputs[9], afterTypedCommand({"", "H0:  coeff = 0    lr statistic (1 df)    P-value",
                                           "    SPONT               .0000           1.0000",
                                           "  INDUCED               .0000           1.0000",
                                           "      AGE    *",
                                           "    SPONT               .0000           1.0000",
                                           "     EDUC               .0000           1.0000"}) +
                            "\r\n");
}

}  // namespace
}  // namespace pellucida::testing
