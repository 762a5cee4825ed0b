// ESTIMATE on small data files: its refusals, the limits of the store and
// of the stratum table, response codes and stratum identifiers.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/screen_text.h"
#include "support/expected_output.h"

namespace pellucida::testing {
namespace {


// Four matched sets, each case first, that fit without trouble.
const char* const kSmall =
    "Y,STRATUM,X\n"
    "1,1,2.5\n0,1,1.0\n0,1,3.0\n"
    "1,2,1.5\n0,2,0.5\n"
    "1,3,0.2\n0,3,1.1\n0,3,0.7\n"
    "1,4,2.0\n0,4,1.0\n";

std::string fitHeader(const char* tolerance) {
  return onScreen({"", "Convergence criterion = MAX ABS((Bi[K]-Bi[K-1])/Bi[K])",
                   std::string("Iterations continue until convergence criterion <=") + tolerance, ""});
}

// One refusal of ESTIMATE, run from a batch whose next command is SWITCH ON:
// `tail` is how the batch's output ends, the message included; it is the
// whole output unless the refusal comes from the fit, after the data
// summary and the stratum table.
struct Refusal {
  const char* what;
  const char* csv;                  // DATA.SYS, or none
  std::vector<const char*> typed;   // before SUBMIT
  std::string tail;
  bool fromTheFit;
  bool endsBatch;
  bool fittedAfter;                 // baseModelFitted afterwards
};

std::vector<Refusal> refusals() {
  const std::vector<const char*> ready = {"USE DATA", "STRATUM STRATUM", "MODEL Y = CONSTANT + X"};
  auto with = [&ready](std::initializer_list<const char*> more) {
    std::vector<const char*> typed = ready;
    typed.insert(typed.end(), more);
    return typed;
  };
  return {
      {"no model", kSmall, {"USE DATA", "STRATUM STRATUM"}, "No model has been specified.", false, true, false},
      {"no model and no file", nullptr, {}, "No model has been specified.", false, true, false},
      // The fit before stays the base model.
      {"no active file", kSmall, with({"ESTIMATE", "USE NOSUCH"}), "There is no active file.", false, true, true},
      // ESTIMATE once did nothing here, without a word, and the batch went on.
      {"no stratum variable", kSmall, with({"ESTIMATE", "STRATUM"}), "No stratum variable has been specified.", false,
       true, true},
      {"no stratum with two responses", "Y,STRATUM,X\n1,1,1\n1,1,2\n0,2,1\n,2,1\n0,,2\n", ready,
       "The data set is degenerate.\r\nNo stratum contains two values for the response variable.", false, true, false},
      {"a third response", "Y,STRATUM,X\n1,1,2\n0,1,1\n9,1,3\n", ready,
       "The dependent variable contains three values...\r\n  1.0      .00      9.0    ", false, true, false},
      {"a case after a control", "Y,STRATUM,X\n1,1,2\n0,1,1\n1,1,3\n", ready,
       "\r\nThe data set is out of sequence.\r\nEither cases must precede controls within each\r\n"
       "        stratum or controls must precede cases.",
       false, true, false},
      {"a control after a case under CONTROLS", "Y,STRATUM,X\n0,1,2\n1,1,1\n0,1,3\n", with({"CONTROLS"}),
       "\r\nThe data set is out of sequence.\r\nEither cases must precede controls within each\r\n"
       "        stratum or controls must precede cases.",
       false, true, false},
      {"no complete record", "Y,STRATUM,X\n1,1,\n0,1,\n", ready,
       "Data set empty or all cases contain missing values.", false, true, false},
      {"no control complete", "Y,STRATUM,X\n1,1,2\n0,1,\n1,2,3\n", ready, "The dependent variable is degenerate.",
       false, true, false},
      // A tolerance below every criterion: the fit runs its 50 iterations.
      {"no convergence", kSmall, with({"TOL -1"}), "\r\n\r\nPELLUCIDA did not converge.", true, true, false},
      {"a stratum of 11", "Y,STRATUM,X\n1,1,1\n0,1,2\n0,1,3\n0,1,4\n0,1,5\n0,1,6\n0,1,7\n0,1,8\n0,1,9\n0,1,10\n0,1,11\n",
       ready, fitHeader(" .000100") + "\r\nA stratum has more than 10 cases + controls.", true, true, false},
      // X2 is within a millionth of a combination of X1 and X3: the
      // factorisation takes its pivot for zero, and then finds X3's share
      // in it too large for a matrix with a zero pivot: there is no inverse.
      {"a nearly aliased term",
       "Y,STRATUM,X1,X2,X3\n1,1,1,1.0012,4\n0,1,4,4.0003,1\n1,2,2,2.0012,4\n0,2,3,3.0015,5\n1,3,4,4.0,0\n"
       "0,3,4,4.0,0\n1,4,3,3.0006,2\n0,4,4,4.0003,1\n1,5,1,1.0015,5\n0,5,3,3.0012,4\n1,6,4,4.0009,3\n0,6,3,3.0015,5\n",
       {"USE DATA", "STRATUM STRATUM", "MODEL Y = CONSTANT + X1 + X2 + X3"},
       fitHeader(" .000100") + "\r\nThe information matrix could not be inverted.", true, true, false},
  };
}

TEST(EstimateRefusals, WithoutAStratumVariableAtTheKeyboard) {
  FolderSession run({{"DATA.SYS", sysFileFromCsv(kSmall)}},
                    {"USE DATA", "MODEL Y = CONSTANT + X", "ESTIMATE", "LR", "QUIT"});
  const std::vector<std::string> outputs = run.outputs();
  ASSERT_EQ(outputs.size(), 6u);
  EXPECT_EQ(outputs[3], "No stratum variable has been specified.\r\n");
  EXPECT_EQ(outputs[4], "A base model must be fitted first.\r\n");
}

TEST(EstimateRefusals, MessageAndWhetherTheBatchGoesOn) {
  for (const Refusal& r : refusals()) {
    std::vector<std::pair<std::string, std::string>> files = {{"RUN.CMD", "ESTIMATE\r\nSWITCH ON\r\n"}};
    if (r.csv != nullptr) files.emplace_back("DATA.SYS", sysFileFromCsv(r.csv));
    std::vector<std::optional<std::string>> typed(r.typed.begin(), r.typed.end());
    typed.insert(typed.end(), {"SUBMIT RUN", "QUIT"});
    FolderSession run(files, typed);
    const std::string output = run.outputBeforeQuit();
    const std::string tail = r.tail + (r.endsBatch ? "" : (r.tail.empty() ? "" : "\r\n") + kOn) + "\r\n";
    ASSERT_GE(output.size(), tail.size()) << r.what << ": " << output;
    EXPECT_EQ(output.substr(output.size() - tail.size()), tail) << r.what;
    if (r.fromTheFit) {
      // The data summary opens the output: an empty line, then a count in
      // six columns.
      EXPECT_EQ(output.find(" records were read."), 8u) << r.what;
    } else {
      EXPECT_EQ(output, tail) << r.what;
    }
    EXPECT_EQ(output.find("Dependent Variable"), std::string::npos) << r.what;
    EXPECT_EQ(run.session().baseModelFitted, r.fittedAfter) << r.what;
    EXPECT_EQ(run.session().printIterations, !r.endsBatch) << r.what;
  }
}

// Messages that are not errors do not end a batch.
struct TooLarge {
  const char* what;
  std::string csv;
  const char* model;
  bool refused;
  Lines summary;  // of an accepted file
};

// `count` complete records in sets of one case and two controls, over ten
// variables, and then `incomplete` records with X2 missing.
std::string tenVariables(int count, int incomplete) {
  std::string csv = "Y,STRATUM,X1,X2,X3,X4,X5,X6,X7,X8\n";
  for (int i = 0; i < count + incomplete; ++i) {
    const bool missing = i >= count;
    csv += std::string(i % 3 == 0 ? "1," : "0,") + std::to_string(i / 3 + 1) + "," + std::to_string(i * 37 % 11) +
           "," + (missing ? "" : std::to_string(i * 53 % 7)) + "," + std::to_string(i * 29 % 13) + ",0,0,0,0,0\n";
  }
  return csv;
}

// `strata` pairs of a case and a control.
std::string pairs(int strata) {
  std::string csv = "Y,STRATUM,X\n";
  for (int s = 1; s <= strata; ++s) {
    csv += "1," + std::to_string(s) + "," + std::to_string(s * 7 % 5) + "\n";
    csv += "0," + std::to_string(s) + "," + std::to_string(s * 3 % 4) + "\n";
  }
  return csv;
}

TEST(EstimateLimits, StoreAndStratumTableAtTheirEdges) {
  const TooLarge cases[] = {
      // Ten variables and three terms leave room for (6200 - 10) / 5 rows;
      // incomplete records take none.
      {"1238 complete of 1239", tenVariables(1238, 1), "MODEL Y = CONSTANT + X1 + X2 + X3", false,
       {"", "  1239 records were read.", "     1 were missing one or more study variables.", "  1238 were complete.",
        "       There were   413 cases ( 1.0) and   825 controls (  .0)."}},
      {"1239 complete", tenVariables(1239, 0), "MODEL Y = CONSTANT + X1 + X2 + X3", true, {}},
      {"500 strata", pairs(500), "MODEL Y = CONSTANT + X", false,
       {"", "  1000 records were read.", "     0 were missing one or more study variables.", "  1000 were complete.",
        "       There were   500 cases ( 1.0) and   500 controls (  .0)."}},
      {"501 strata", pairs(501), "MODEL Y = CONSTANT + X", true, {}},
  };
  for (const TooLarge& c : cases) {
    FolderSession run({{"DATA.SYS", sysFileFromCsv(c.csv)}, {"RUN.CMD", "ESTIMATE\r\nSWITCH ON\r\n"}},
                      {"USE DATA", "STRATUM STRATUM", c.model, "SUBMIT RUN", "QUIT"});
    const std::string output = run.outputBeforeQuit();
    if (c.refused) {
      EXPECT_EQ(output, "This data set is too large.\r\n\r\n" + kOn + "\r\n") << c.what;
    } else {
      const std::string summary = afterTypedCommand(c.summary);
      EXPECT_EQ(output.substr(0, summary.size()), summary) << c.what;
      EXPECT_NE(output.find("Dependent Variable"), std::string::npos) << c.what;
      EXPECT_EQ(output.substr(output.size() - kOn.size() - 4), "\r\n" + kOn + "\r\n") << c.what;
    }
    EXPECT_EQ(run.session().baseModelFitted, !c.refused) << c.what;
    EXPECT_TRUE(run.session().printIterations) << c.what;
  }
}

// The first pass takes the codes from the first stratum whose records show
// two responses: the record that opens it carries the leading group's code.
TEST(EstimateCodes, FromTheFirstStratumWithTwoResponses) {
  struct Case {
    const char* what;
    const char* csv;
    const char* order;
    const char* groups;  // the "There were" line
  };
  const Case cases[] = {
      {"cases first, first stratum all controls", "Y,STRATUM,X\n0,1,1\n0,1,2\n1,2,3\n0,2,1\n1,3,2\n0,3,4\n", "CASES",
       "       There were     2 cases ( 1.0) and     4 controls (  .0)."},
      {"controls first, first stratum all cases", "Y,STRATUM,X\n1,1,1\n0,2,3\n1,2,1\n0,3,2\n1,3,4\n", "CONTROLS",
       "       There were     3 cases ( 1.0) and     2 controls (  .0)."},
      {"codes 2 and 5, missing responses skipped", "Y,STRATUM,X\n,1,1\n5,1,3\n5,2,1\n5,2,3\n2,2,2\n5,3,2\n2,3,4\n",
       "CONTROLS", "       There were     2 cases ( 2.0) and     4 controls ( 5.0)."},
  };
  for (const Case& c : cases) {
    FolderSession run({{"DATA.SYS", sysFileFromCsv(c.csv)}},
                      {"USE DATA", "STRATUM STRATUM", "MODEL Y = CONSTANT + X", c.order, "ESTIMATE", "QUIT"});
    const std::string output = run.outputBeforeQuit();
    EXPECT_NE(output.find("\r\n" + std::string(c.groups) + "\r\n"), std::string::npos) << c.what << output;
  }
}

// Strata are runs of one value, listed without the fraction, a whole number
// beyond 32 bits by its low 32 bits; an incomplete record does not split a
// run, and 16 strata print in two blocks.
TEST(EstimateStrata, IdentifiersRunsAndBlocks) {
  const char* csv =
      "Y,STRATUM,X\n"
      "1,3.2,1\n0,3.2,0\n1,3.7,1\n0,3.7,2\n1,-2.5,0\n0,-2.5,1\n"
      "1,5,2\n0,,1\n0,5,0\n1,7,1\n0,7,0\n1,5,0\n0,5,2\n"
      "1,4294967299,1\n0,4294967299,0\n0,4294967299,3\n"
      "1,8,1\n0,8,0\n1,9,1\n0,9,2\n1,10,0\n0,10,1\n1,11,2\n0,11,1\n"
      "1,12,1\n0,12,2\n1,13,1\n0,13,0\n1,14,2\n0,14,0\n1,15,2\n0,15,0\n1,16,2\n0,16,3\n";
  FolderSession run({{"DATA.SYS", sysFileFromCsv(csv)}},
                    {"USE DATA", "STRATUM STRATUM", "MODEL Y = CONSTANT + X", "ESTIMATE", "QUIT"});
  const std::string expected = afterTypedCommand({
      "",
      "    34 records were read.",
      "     1 were missing one or more study variables.",
      "    33 were complete.",
      "       There were    16 cases ( 1.0) and    17 controls (  .0).",
      "",
      " Stratum    3   3  -2   5   7   5   3   8   9  10  11  12  13  14  15",
      "   Cases    1   1   1   1   1   1   1   1   1   1   1   1   1   1   1",
      "Controls    1   1   1   1   1   1   2   1   1   1   1   1   1   1   1",
      "",
      " Stratum   16",
      "   Cases    1",
      "Controls    1",
      "",  // and the fit begins
  });
  const std::string output = run.outputBeforeQuit();
  EXPECT_EQ(output.substr(0, expected.size()), expected);
  EXPECT_TRUE(run.session().baseModelFitted);
}

// Terms are products of their variables' values; the response, read in a
// term, is already 1 for a case and 0 for a control.
TEST(EstimateRows, ProductsAndTheResponseInATerm) {
  FolderSession run({{"DATA.SYS", sysFileFromCsv("Y,STRATUM,A,B\n2,1,3,0.5\n5,1,-1,4\n5,1,2,2\n")}},
                    {"USE DATA", "STRATUM STRATUM", "MODEL Y = CONSTANT + A*B + Y*A", "ESTIMATE", "QUIT"});
  const Session& session = run.session();
  ASSERT_EQ(session.analysis.completeRecords, 3);
  const double expected[] = {1.5, 3.0, -4.0, 0.0, 4.0, 0.0};
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(session.valueStore.at(static_cast<std::size_t>(session.directory.variableCount + k)), expected[k]) << k;
  }
}

// A model of no terms has nothing to estimate: the report shows no
// statistics and no rows, and the model stands as the base model.
TEST(EstimateEmptyModel, PrintsTheReportWithoutTerms) {
  FolderSession run({{"DATA.SYS", sysFileFromCsv(kSmall)}},
                    {"USE DATA", "STRATUM STRATUM", "MODEL Y = CONSTANT", "ESTIMATE", "QUIT"});
  const std::string output = run.outputBeforeQuit();
  const std::string tail = fitHeader(" .000100") +
                           onScreen({"",
                                     "                        Dependent Variable =        Y    ",
                                     "",
                                     "               Coefficient    Standard       Coef/SE    \"P value\"",
                                     "                                Error",
                                     "",
                                     "",
                                     "                                 95.0-% Confidence limits"});
  EXPECT_NE(output.find(tail), std::string::npos) << output;
  EXPECT_EQ(output.find("statistic"), std::string::npos);
  EXPECT_TRUE(run.session().baseModelFitted);
}

// A term that predicts case status perfectly has no finite estimate: each
// step adds about 1 to the coefficient, and the weights of the sets the
// model makes impossible are measured beside the heaviest one rather than
// lost to rounding, so the variance never reaches 0 and the fit runs to its
// iteration limit. Every number printed on the way is finite.
TEST(EstimateSeparation, PerfectPredictorDoesNotConverge) {
  std::string csv = "CASE,STRATUM,X,Z\n";
  for (int s = 1; s <= 8; ++s) {
    csv += "1," + std::to_string(s) + ",1," + std::to_string(s % 3) + "\n";
    csv += "0," + std::to_string(s) + ",0," + std::to_string(s * 2 % 5) + "\n";
    csv += "0," + std::to_string(s) + ",0," + std::to_string((s + 1) % 4) + "\n";
  }
  FolderSession run({{"DATA.SYS", sysFileFromCsv(csv)}},
                    {"USE DATA", "STRATUM STRATUM", "MODEL CASE = CONSTANT + X", "ESTIMATE", "QUIT"});
  const std::string output = run.outputBeforeQuit();
  EXPECT_NE(output.find("Step 50   Convergence criterion =   .0"), std::string::npos) << output;
  EXPECT_EQ(output.substr(output.size() - 33), "\r\n\r\nPELLUCIDA did not converge.\r\n");
  EXPECT_EQ(output.find('*'), std::string::npos);
  EXPECT_EQ(output.find("Score statistic"), std::string::npos);
  const FitResult& fit = run.session().lastFit;
  EXPECT_EQ(fit.status, FitStatus::IterationLimit);
  EXPECT_TRUE(std::isfinite(fit.coefficients.at(0)));
  EXPECT_GT(fit.coefficients.at(0), 40.0);
  EXPECT_FALSE(run.session().baseModelFitted);
}

}  // namespace
}  // namespace pellucida::testing

namespace pellucida::testing {
namespace {

// kSmall with its ten case records of 24 bytes (26 with their length
// bytes) cut short or damaged: ESTIMATE reads no data from it, names the
// case record that cannot be read, and ends the batch.
TEST(EstimateRefusals, ADamagedFileIsRefusedAtTheRecordThatCannotBeRead) {
  const std::string whole = sysFileFromCsv(kSmall);
  const std::size_t firstCase = whole.size() - 1 - 10 * 26;
  const auto start = [firstCase](std::size_t k) { return firstCase + (k - 1) * 26; };
  std::string trailingChanged = whole;
  trailingChanged[start(3) + 25] = 0x19;
  std::string leadingChanged = whole;
  leadingChanged[start(10)] = 0x20;
  // An end mark before the end of the file: the records after it would go
  // unread.
  std::string endMarkBefore = whole;
  endMarkBefore[start(4)] = static_cast<char>(0x82);
  const std::pair<std::string, std::string> cases[] = {
      {whole.substr(0, start(7) + 10), "The active file is damaged at record 7."},
      {whole.substr(0, start(1) + 3), "The active file is damaged at record 1."},
      {whole.substr(0, whole.size() - 1), "The active file is damaged at record 11."},
      {trailingChanged, "The active file is damaged at record 3."},
      {leadingChanged, "The active file is damaged at record 10."},
      {endMarkBefore, "The active file is damaged at record 4."},
      {whole + whole, "The active file is damaged at record 11."},
      {whole + "\r\n", "The active file is damaged at record 11."},
  };
  for (const auto& [bytes, message] : cases) {
    FolderSession run({{"DATA.SYS", bytes}, {"RUN.CMD", "ESTIMATE\r\nSWITCH ON\r\n"}},
                      {"USE DATA", "STRATUM STRATUM", "MODEL Y = CONSTANT + X", "SUBMIT RUN", "QUIT"});
    EXPECT_EQ(run.outputBeforeQuit(), message + "\r\n") << message;
    EXPECT_FALSE(run.session().baseModelFitted) << message;
    EXPECT_FALSE(run.session().printIterations) << message;
  }
  // The whole file is fitted, and so is one that a DOS copy or an old
  // transfer padded with end-of-file marks or NULs.
  for (const std::string& bytes : {whole, whole + "\x1a", whole + std::string(127, '\0')}) {
    FolderSession intact({{"DATA.SYS", bytes}},
                         {"USE DATA", "STRATUM STRATUM", "MODEL Y = CONSTANT + X", "ESTIMATE", "QUIT"});
    EXPECT_NE(intact.outputBeforeQuit().find("    10 records were read."), std::string::npos);
    EXPECT_TRUE(intact.session().baseModelFitted);
  }
}

// The infertility study with the end mark written over the length byte of
// its 100th case record: read up to the mark, it gave 99 records and a
// score statistic of 21.8439 instead of 248 records and 48.4386. The file
// is damaged there, in the default mode and in the extended one on any
// number of threads.
TEST(EstimateRefusals, AnEndMarkInPlaceOfALengthByteIsDamageInEveryMode) {
  std::ifstream in(std::filesystem::path(PELLUCIDA_SOURCE_DIR) / "examples/INFERT.SYS", std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr std::size_t kCases = 248;
  constexpr std::size_t kCaseBytes = 58;  // 7 doubles and two length bytes
  ASSERT_EQ(whole.size(), 107 + kCases * kCaseBytes + 1);
  std::string damaged = whole;
  damaged[107 + 99 * kCaseBytes] = static_cast<char>(0x82);
  const ProgramLimits kModes[] = {kFixedLimits, extendedLimits(1ULL << 30, 1), extendedLimits(1ULL << 30, 4)};
  for (const ProgramLimits& limits : kModes) {
    SCOPED_TRACE(limits.threads);
    const std::vector<std::optional<std::string>> typed = {"USE INFERT", "MODEL CASE = CONSTANT + SPONT + INDUCED",
                                                           "STRATUM STRATUM", "ESTIMATE", "QUIT"};
    FolderSession run({{"INFERT.SYS", damaged}}, typed, limits);
    EXPECT_EQ(run.outputBeforeQuit(), "The active file is damaged at record 100.\r\n");
    EXPECT_FALSE(run.session().baseModelFitted);
    FolderSession intact({{"INFERT.SYS", whole}}, typed, limits);
    EXPECT_NE(intact.outputBeforeQuit().find("   248 records were read."), std::string::npos);
    EXPECT_NE(intact.outputBeforeQuit().find("Score statistic =      48.4386"), std::string::npos);
  }
}

}  // namespace
}  // namespace pellucida::testing
