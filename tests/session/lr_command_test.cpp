// LR: its refusals, and what its statistics are evaluated on.
#include <gtest/gtest.h>

#include <string>

#include "support/screen_text.h"
#include "datafile/sys_file_writer.h"
#include "support/expected_output.h"
#include "platform/byte_io.h"
#include "session/commands/handlers.h"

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

// LR runs no fit, so a tolerance that no fit could meet changes nothing
// (it used to end LR with " PELLUCIDA did not converge."), and the
// coefficients that ESTIMATE left stay as they were, bit for bit.
TEST(LrEvaluation, NeedsNoToleranceAndChangesNoCoefficient) {
  FolderSession fitted({{"DATA.SYS", sysFileFromCsv(kSmall)}},
                       {"USE DATA", "STRATUM STRATUM", "MODEL Y = CONSTANT + X + W", "ESTIMATE", "QUIT"});
  FolderSession run({{"DATA.SYS", sysFileFromCsv(kSmall)}},
                    {"USE DATA", "STRATUM STRATUM", "MODEL Y = CONSTANT + X + W", "ESTIMATE", "LR", "TOL -1", "LR",
                     "QUIT"});
  const std::vector<std::string> outputs = run.outputs();
  ASSERT_EQ(outputs.size(), 9u);
  EXPECT_EQ(outputs[5].substr(0, kHeading.size()), kHeading);
  EXPECT_EQ(outputs[5].find("did not converge"), std::string::npos) << outputs[5];
  EXPECT_EQ(outputs[7], outputs[5]);
  EXPECT_EQ(run.session().lastFit.coefficients, fitted.session().lastFit.coefficients);
  EXPECT_EQ(run.session().lastFit.status, FitStatus::Converged);
}

// A statistic that cannot be evaluated is never printed as a number: here
// the strata no longer fit the records, which no ESTIMATE leaves behind.
TEST(LrEvaluation, AStatisticThatIsNotANumberPrintsAsAsterisks) {
  FolderSession run({{"DATA.SYS", sysFileFromCsv(kSmall)}},
                    {"USE DATA", "STRATUM STRATUM", "MODEL Y = CONSTANT + X + W", "ESTIMATE", "QUIT"});
  Session& session = run.session();
  ASSERT_TRUE(session.baseModelFitted);
  session.analysis.strata.at(0).controlCount = 10;
  StringByteSink sink;
  DeviceDestination results(sink);
  session.resultsDestination = &results;
  ASSERT_FALSE(lrCommand(session).failed());
  EXPECT_EQ(sink.text(), kHeading + "\r\n        X     ********************************"
                                    "\r\n        W     ********************************");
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

// LR evaluates the analysis of the base model as it was fitted: in the order
// of the groups of that ESTIMATE, labelled with the names of its file,
// whatever CASES, CONTROLS or USE did since.
TEST(LrBase, EvaluatesTheAnalysisAsItWasFitted) {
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
// table, and so does one after TOL 1, which no longer stops a refit at
// once with every statistic 0: there is no refit.
TEST(LrBase, ZeroCoefficientsRepeatedRunsAndATolerance) {
  FolderSession run({{"INFERT.SYS", readFixture("INFERT.SYS")}},
                    {"USE INFERT", "STRATUM STRATUM", "TOL 1E-10",
                     "MODEL CASE = CONSTANT + SPONT + INDUCED + AGE*SPONT + EDUC", "ESTIMATE", "LR", "LR", "TOL 1",
                     "LR", "QUIT"});
  const std::vector<std::string> outputs = run.outputs();
  ASSERT_EQ(outputs.size(), 11u);
  EXPECT_EQ(outputs[6], expectedInfertTable({"     EDUC               .0000           1.0000"}));
  EXPECT_EQ(outputs[7], outputs[6]);
  EXPECT_EQ(outputs[9], outputs[6]);
}

}  // namespace
}  // namespace pellucida::testing
