// EXACT under --extended: what it prints, on matched pairs whose exact
// distributions are small enough to count by hand and on the 63 pairs of
// the endometrial cancer study against R; its refusals; and the default
// mode, in which its letters still name no command.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/expected_output.h"
#include "support/screen_text.h"

namespace pellucida::testing {
namespace {

const ProgramLimits kExtended = extendedLimits(1ULL << 30);

// Six pairs, case first. X: the case exposed and the control not in sets
// 1 to 4, both in set 5, neither in set 6, so that the statistic (5) is the
// greatest of its range, 1 to 5, a binomial of the four discordant pairs. B
// is 1 throughout (X*B is X), V repeats X, W is another whole-number term,
// H has a value that is not a whole number; W and Z together fit by
// maximum likelihood.
const char* const kPairs =
    "Y,SET,X,B,V,W,H,Z\n"
    "1,1,1,1,1,0,0.5,1\n0,1,0,1,0,1,0,0\n"
    "1,2,1,1,1,2,0,0\n0,2,0,1,0,0,1,1\n"
    "1,3,1,1,1,1,1,1\n0,3,0,1,0,0,0,1\n"
    "1,4,1,1,1,0,0,2\n0,4,0,1,0,1,0,0\n"
    "1,5,1,1,1,0,0,0\n0,5,1,1,1,1,0,1\n"
    "1,6,0,1,0,0,1,1\n0,6,0,1,0,0,0,0\n";

// The same pairs with each control before its case, for CONTROLS.
const char* const kPairsControlsFirst =
    "Y,SET,X,B,V,W,H,Z\n"
    "0,1,0,1,0,1,0,0\n1,1,1,1,1,0,0.5,1\n"
    "0,2,0,1,0,0,1,1\n1,2,1,1,1,2,0,0\n"
    "0,3,0,1,0,0,0,1\n1,3,1,1,1,1,1,1\n"
    "0,4,0,1,0,1,0,0\n1,4,1,1,1,0,0,2\n"
    "0,5,1,1,1,1,0,1\n1,5,1,1,1,0,0,0\n"
    "0,6,0,1,0,0,0,0\n1,6,0,1,0,0,1,1\n";

const Lines kPairsSummary = {
    "",
    "    12 records were read.",
    "     0 were missing one or more study variables.",
    "    12 were complete.",
    "       There were     6 cases ( 1.0) and     6 controls (  .0).",
    "",
    " Stratum    1   2   3   4   5   6",
    "   Cases    1   1   1   1   1   1",
    "Controls    1   1   1   1   1   1",
};

const Lines kTestTitles = {
    "",
    "                        Exact conditional tests (two-sided)",
    "                 Sufficient statistic      Probability test     Score test",
    "              observed   minimum   maximum  P value    mid-P  P value    mid-P",
    "",
};

Lines limitTitles(const std::string& level) {
  return {
      "",
      "                                 " + level + "-% Exact confidence limits",
      "                          Coefficient                      Odds ratio",
      "             Kind     lower  estimate     upper       lower  estimate     upper",
      "",
  };
}

const Lines kLegend = {"", "CMLE: conditional maximum likelihood estimate;  MUE: median-unbiased estimate."};

// The lines from the title of the tests to the legend.
std::string exactTable(const Lines& tests, const std::string& level, const Lines& limits) {
  return onScreen(kTestTitles + tests + limitTitles(level) + limits + kLegend) + "\r\n";
}

// X's statistic, at the top of its range: P_beta(T >= 5) = p^4 with p the
// logistic of beta. The median-unbiased estimate solves p^4 = 1/2, the lower
// 95% limit p^4 = .025 (90%: .05), as Clopper and Pearson's limits of four
// successes in four trials.
const std::string kXTests = "       X             5         1         5    .1250    .0625    .1250    .0625";
const std::string kXLimits95 = "       X      MUE    -.4153    1.6649 +Infinity       .6601    5.2852 +Infinity";
const std::string kXLimits90 = "       X      MUE    -.1086    1.6649 +Infinity       .8971    5.2852 +Infinity";

FolderSession pairsSession(const char* csv, std::vector<std::optional<std::string>> typed) {
  typed.insert(typed.begin(), {"USE PAIRS", "STRATUM SET"});
  typed.emplace_back("QUIT");
  return FolderSession({{"PAIRS.SYS", sysFileFromCsv(csv)}}, typed, kExtended);
}

TEST(ExactCommand, PrintsTheDataSummaryAndItsTableWithinEightyColumns) {
  FolderSession run = pairsSession(kPairs, {"MODEL Y = CONSTANT + X", "EXACT X", "LEVEL 90", "EXACT X"});
  const std::vector<std::string> outputs = run.outputs();
  ASSERT_EQ(outputs.size(), 8u);
  EXPECT_EQ(outputs[4], afterTypedCommand(kPairsSummary) + exactTable({kXTests}, "95.0", {kXLimits95}));
  EXPECT_EQ(outputs[6], afterTypedCommand(kPairsSummary) + exactTable({kXTests}, "90.0", {kXLimits90}));
  std::istringstream lines(outputs[4]);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;  // 79 and the CR
  EXPECT_EQ(run.harness.errors(), "");
}

// The statistics are those of the cases, whichever group comes first: the
// pairs with their controls first, under CONTROLS, print what the pairs
// with their cases first print under CASES.
TEST(ExactCommand, ControlsLeadingGiveTheSameTable) {
  FolderSession casesFirst = pairsSession(kPairs, {"MODEL Y = CONSTANT + X", "EXACT X"});
  FolderSession controlsFirst = pairsSession(kPairsControlsFirst, {"CONTROLS", "MODEL Y = CONSTANT + X", "EXACT X"});
  const std::string expected = afterTypedCommand(kPairsSummary) + exactTable({kXTests}, "95.0", {kXLimits95});
  EXPECT_EQ(casesFirst.outputBeforeQuit(), expected);
  EXPECT_EQ(controlsFirst.outputBeforeQuit(), expected);
}

// A term is named as in MODEL, its factors in any order; its leading
// factors stand on lines of their own in both tables. W given X*B can only
// be 3 or 4, once each: 3 is the least, the estimate the beta at which both
// are as likely (0), the upper 90% limit ln 19.
TEST(ExactCommand, ProductTermsAndTheLeastOfTheRange) {
  const Lines tests = {
      "       X    *",
      "       B             5         1         5    .5000    .2500    .2500    .1250",
      "       W             3         3         4   1.0000    .5000   1.0000    .5000",
  };
  const Lines limits = {
      "       X    *",
      "       B      MUE    -.4067     .9866 +Infinity       .6658    2.6822 +Infinity",
      "       W      MUE -Infinity     .0000    2.9444       .0000    1.0000   19.0000",
  };
  const std::string table = exactTable(tests, "90.0", limits);
  for (const char* exact : {"EXACT X*B W", "EXACT B*X + W", "exact b * x w"}) {
    FolderSession run = pairsSession(kPairs, {"MODEL Y = CONSTANT + X*B + W", "LEVEL 90", exact});
    EXPECT_EQ(run.outputBeforeQuit(), afterTypedCommand(kPairsSummary) + table) << exact;
  }
}

// V repeats X: given V's sum, X's sum has a single value.
TEST(ExactCommand, AStatisticOfASingleValueHasNoEstimate) {
  FolderSession run = pairsSession(kPairs, {"MODEL Y = CONSTANT + V + X", "EXACT X"});
  EXPECT_EQ(run.outputBeforeQuit(),
            afterTypedCommand(kPairsSummary) +
                exactTable({"       X             5         5         5   1.0000    .5000   1.0000    .5000"}, "95.0",
                           {"       X         No estimate: the statistic takes a single value."}));
}

// EXACT assembles in storage of its own: the fit that LR refits is the one
// ESTIMATE made, even when the stratum variable changed in between.
TEST(ExactCommand, LeavesTheFitThatLrRefits) {
  FolderSession plain = pairsSession(kPairs, {"MODEL Y = CONSTANT + W + Z", "ESTIMATE", "LR"});
  FolderSession between =
      pairsSession(kPairs, {"MODEL Y = CONSTANT + W + Z", "ESTIMATE", "STRATUM B", "EXACT Z", "LR"});
  const std::string lr = plain.outputBeforeQuit();
  ASSERT_NE(lr.find("H0:  coeff = 0"), std::string::npos) << lr;
  EXPECT_EQ(between.outputBeforeQuit(), lr);
  EXPECT_TRUE(between.session().baseModelFitted);
}

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The 63 pairs of the endometrial cancer study, GALL given HYP: R's
// counts of the pair types and its Clopper-Pearson-like limits
// (tests/estimation/reference/bdendo11_exact.txt), rounded to the printed
// digits.
TEST(ExactCommand, AgreesWithROnTheMatchedPairs) {
  const std::string csv =
      readText(std::filesystem::path(PELLUCIDA_SOURCE_DIR) / "tests/estimation/reference/bdendo11.csv");
  FolderSession run({{"PAIRS.SYS", sysFileFromCsv(csv)}},
                    {"USE PAIRS", "STRATUM SET", "MODEL CASE = CONSTANT + GALL + HYP", "EXACT GALL", "LEVEL 90",
                     "EXACT GALL", "QUIT"},
                    kExtended);
  const std::vector<std::string> outputs = run.outputs();
  ASSERT_EQ(outputs.size(), 8u);
  const std::string tests = "    GALL            17         4        22    .0969    .0640    .0969    .0640";
  EXPECT_TRUE(outputs[4].ends_with(exactTable(
      {tests}, "95.0", {"    GALL     CMLE    -.1407     .9530    2.2292       .8688    2.5935    9.2925"})))
      << outputs[4];
  EXPECT_TRUE(outputs[6].ends_with(exactTable(
      {tests}, "90.0", {"    GALL     CMLE     .0072     .9530    2.0242      1.0072    2.5935    7.5700"})))
      << outputs[6];
}

// Small matched sets whose exact P values fall on a rounding tie (1/20000,
// 3/32, 13/32, 123/20000), against a count by brute force: every choice of
// each set's cases enumerated, those with the other terms' observed sums
// kept (tests/session/fixtures/exact/make_reference.R, whose comments give
// the counts). A tie prints rounded up, as every printed number does.
struct BruteForceCase {
  const char* csv;  // in tests/session/fixtures/exact
  const char* model;
  const char* exact;
  Lines tests;
  Lines limits;
};

TEST(ExactCommand, AgreesWithACountByBruteForce) {
  const std::vector<BruteForceCase> cases = {
      // Four sets of 2 cases and 3 controls, A 1 in every case and no
      // control: the greatest value, probability 1 in 10000.
      {"separated_sets.csv", "A", "EXACT A",
       {"       A             8         0         8    .0001    .0001    .0001    .0001"},
       {"       A      MUE    1.4838    3.4721 +Infinity      4.4098   32.2036 +Infinity"}},
      {"ordinal_pairs.csv", "O + A*B", "EXACT O A*B",
       {"       O            12         2        14    .1875    .0938    .1875    .1563", "       A    *",
        "       B             0         0         2    .1250    .0625    .1250    .0625"},
       {"       O     CMLE    -.2272     .6227    2.0045       .7968    1.8640    7.4222", "       A    *",
        "       B      MUE -Infinity   -1.5360    1.0986       .0000     .2153    3.0000"}},
      {"ordinal_pairs.csv", "O", "EXACT O",
       {"       O            12         2        16    .2500    .1875    .4063    .3438"},
       {"       O     CMLE    -.3732     .3603    1.2886       .6885    1.4337    3.6277"}},
      // A is 0 in every case: given its sum, it has a single value.
      {"three_terms_sets.csv", "A + B + O", "EXACT A B O",
       {"       A             0         0         0   1.0000    .5000   1.0000    .5000",
        "       B             5         4         6   1.0000    .7051   1.0000    .7051",
        "       O            17         8        18    .0215    .0130    .0215    .0130"},
       {"       A         No estimate: the statistic takes a single value.",
        "       B     CMLE   -5.7023    -.7332    4.2360       .0033     .4804   69.1302",
        "       O     CMLE     .0307    1.5325    5.0206      1.0311    4.6298  151.5033"}},
      {"three_terms_sets.csv", "O", "EXACT O",
       {"       O            17         2        18    .0081    .0062    .0081    .0047"},
       {"       O     CMLE     .2597    1.6928    5.1444      1.2965    5.4345  171.4630"}},
  };
  const std::filesystem::path fixtures = std::filesystem::path(PELLUCIDA_SOURCE_DIR) / "tests/session/fixtures/exact";
  for (const BruteForceCase& c : cases) {
    FolderSession run({{"SETS.SYS", sysFileFromCsv(readText(fixtures / c.csv))}},
                      {"USE SETS", "STRATUM SET", std::string("MODEL Y = CONSTANT + ") + c.model, c.exact, "QUIT"},
                      kExtended);
    const std::string output = run.outputBeforeQuit();
    EXPECT_TRUE(output.ends_with(exactTable(c.tests, "95.0", c.limits))) << c.csv << ", " << c.model << "\n" << output;
    EXPECT_EQ(run.harness.errors(), "") << c.csv;
  }
}

// A refusal of EXACT, run from a batch whose next command is SWITCH ON: the
// whole output of the batch. Nothing but the message: EXACT counts before
// it prints.
struct Refusal {
  const char* what;
  const char* csv;                  // PAIRS.SYS, or none
  std::vector<const char*> typed;   // before SUBMIT
  const char* exact;
  std::string output;
  bool endsBatch;
};

TEST(ExactRefusals, MessageAndWhetherTheBatchGoesOn) {
  const std::vector<const char*> ready = {"USE PAIRS", "STRATUM SET", "MODEL Y = CONSTANT + X*B + W + H"};
  const std::string errorInLine = "Error in command line.\r\n";
  const Refusal refusals[] = {
      {"no model", kPairs, {"USE PAIRS", "STRATUM SET"}, "EXACT X", "No model has been specified.\r\n", true},
      {"no active file", kPairs, {"USE PAIRS", "MODEL Y = CONSTANT + X", "USE NOSUCH"}, "EXACT X",
       "There is no active file.\r\n", true},
      {"no stratum variable", kPairs, {"USE PAIRS", "MODEL Y = CONSTANT + X"}, "EXACT X",
       "No stratum variable has been specified.\r\n", true},
      {"no term", kPairs, ready, "EXACT", "EXACT needs one or more terms of the model, such as EXACT A B*C.\r\n",
       true},
      {"a term not in the model", kPairs, ready, "EXACT V", "The term V is not in the model.\r\n", true},
      {"a product not in the model", kPairs, ready, "EXACT X*W", "The term X*W is not in the model.\r\n", true},
      {"a factor of a product alone", kPairs, ready, "EXACT X", "The term X is not in the model.\r\n", true},
      {"a star before the first term", kPairs, ready, "EXACT *X*B", errorInLine, true},
      {"a star after the last term", kPairs, ready, "EXACT X*B*", errorInLine, true},
      {"two stars", kPairs, ready, "EXACT X**B", errorInLine, true},
      {"a plus and a star", kPairs, ready, "EXACT W +* X*B", errorInLine, true},
      // The reader checks the third word as a name, as it is one here.
      {"an illegal name", kPairs, ready, "EXACT W 9X", "Illegal label for variable  2:  9X          \r\n", true},
      // The lookup's message ends no batch, as after MODEL.
      {"a name not in the file", kPairs, ready, "EXACT W NOPE",
       "The name     NOPE     does not appear in the list of variables.\r\n" + kOn + "\r\n", false},
      // Every term of the model takes part, not only the one asked for.
      {"a term that is not whole", kPairs, ready, "EXACT W",
       "The term H has values that are not whole numbers.\r\n"
       "EXACT counts whole-number sums of every term of the model over the cases.\r\n",
       true},
      {"a term beyond 32 bits", "Y,SET,X\n1,1,3000000000\n0,1,0\n1,2,1\n0,2,0\n",
       {"USE PAIRS", "STRATUM SET", "MODEL Y = CONSTANT + X"}, "EXACT X",
       "The term X has values too large to count.\r\nEXACT takes whole numbers from -2147483647 to 2147483647.\r\n",
       true},
      {"a degenerate response", "Y,SET,X\n1,1,1\n1,1,0\n", {"USE PAIRS", "STRATUM SET", "MODEL Y = CONSTANT + X"},
       "EXACT X",
       "The data set is degenerate.\r\nNo stratum contains two values for the response variable.\r\n", true},
  };
  for (const Refusal& r : refusals) {
    std::vector<std::pair<std::string, std::string>> files = {
        {"RUN.CMD", std::string(r.exact) + "\r\nSWITCH ON\r\n"}};
    if (r.csv != nullptr) files.emplace_back("PAIRS.SYS", sysFileFromCsv(r.csv));
    std::vector<std::optional<std::string>> typed(r.typed.begin(), r.typed.end());
    typed.insert(typed.end(), {"SUBMIT RUN", "QUIT"});
    FolderSession run(files, typed, kExtended);
    EXPECT_EQ(run.outputBeforeQuit(), r.output) << r.what;
    EXPECT_EQ(run.session().printIterations, !r.endsBatch) << r.what;
  }
}

// Counting a term of values a million apart in three pairs would hold
// millions of states: refused before any counting, with the memory it
// would take on the standard error. Where the machine's memory could not
// hold it either, a higher memory limit is no advice.
TEST(ExactRefusals, ADistributionBeyondTheMemoryLimit) {
  const char* const csv = "Y,SET,X\n1,1,1000000\n0,1,0\n1,2,0\n0,2,1000000\n1,3,1000000\n0,3,0\n";
  const std::string raise =
      "pellucida: counting it would take 45M of memory, where the memory limit leaves 3M beside the data; "
      "--memory-limit sets the limit (by default the machine's memory).\n";
  const std::string machine =
      "pellucida: counting it would take 45M of memory, where the machine's memory leaves 31M beside the data: no "
      "--memory-limit can make room for it.\n";
  struct Case {
    std::uint64_t ceiling;
    std::uint64_t machineMemory;  // 0: not known
    std::string errors;
  };
  const Case cases[] = {
      {4ULL << 20, 0, raise},
      {4ULL << 20, 1ULL << 30, raise},
      {4ULL << 20, 32ULL << 20, machine},
      // The default limit, the machine's memory.
      {32ULL << 20, 32ULL << 20, machine},
  };
  for (const Case& c : cases) {
    ProgramLimits limits = extendedLimits(c.ceiling);
    limits.machineMemory = c.machineMemory;
    FolderSession run({{"PAIRS.SYS", sysFileFromCsv(csv)}},
                      {"USE PAIRS", "STRATUM SET", "MODEL Y = CONSTANT + X", "EXACT X", "QUIT"}, limits);
    EXPECT_EQ(run.outputBeforeQuit(),
              "The exact distribution of X is too large to count\r\nwithin the memory limit in force.\r\n");
    EXPECT_EQ(run.harness.errors(), c.errors) << c.ceiling << " " << c.machineMemory;
  }
}

// Without --extended EX names no command, whatever follows it: the lines
// are refused as any unknown command is, by the reader when nothing
// follows the word and by the loop otherwise, with the same message; the
// standard error says where EXACT is.
TEST(ExactInTheDefaultMode, IsAnUnknownCommandAsBefore) {
  for (const char* typed : {"EXACT X", "EX", "EXACT", "EXACT 9X", "exact x*b w", "EXACT X +"}) {
    FolderSession run({{"PAIRS.SYS", sysFileFromCsv(kPairs)}},
                      {"USE PAIRS", "STRATUM SET", "MODEL Y = CONSTANT + X*B + W", typed, "SWITCH ON", "QUIT"});
    EXPECT_EQ(run.outputs().at(4), "Error in command line.\r\n") << typed;
    EXPECT_EQ(run.harness.errors(),
              "pellucida: EXACT exists under pellucida --extended: started so, the program reads a command that "
              "begins with EX as EXACT.\n")
        << typed;
  }
}

}  // namespace
}  // namespace pellucida::testing
