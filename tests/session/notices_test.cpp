// The notices on the standard error where a message leaves a newcomer
// guessing: each stands beside the design's message, which the screen shows
// unchanged, and appears whether or not the standard error is a terminal.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/expected_output.h"
#include "support/session_harness.h"

namespace pellucida::testing {
namespace {

const ProgramLimits kExtended = extendedLimits(1ULL << 30);

struct Ran {
  int status = -1;
  std::string output;  // what the command before QUIT printed
  std::string errors;
};

// Runs the typed lines and QUIT in a folder that holds DATA.SYS made from
// `csv` (when given) and the other files.
Ran runTyped(const char* csv, std::vector<std::optional<std::string>> typed, const ProgramLimits& limits = kFixedLimits,
             const std::vector<std::pair<std::string, std::string>>& files = {}) {
  typed.emplace_back("QUIT");
  SessionHarness harness(std::move(typed), ordinaryTime(), limits);
  if (csv != nullptr) harness.directory().write("DATA.SYS", sysFileFromCsv(csv));
  for (const auto& [name, bytes] : files) harness.directory().write(name, bytes);
  Ran ran;
  ran.status = harness.run();
  const std::vector<std::string> outputs = outputsOfCommands(harness.screenAfterStartUp());
  if (outputs.size() >= 3) ran.output = outputs.at(outputs.size() - 2);
  ran.errors = harness.errors();
  return ran;
}

// `count` sets of `size` records, the case first.
std::string matchedSets(int count, int size) {
  std::string csv = "Y,STRATUM,X\n";
  for (int s = 1; s <= count; ++s) {
    for (int r = 0; r < size; ++r) {
      csv += std::string(r == 0 ? "1," : "0,") + std::to_string(s) + "," + std::to_string((s * 7 + r * 3) % 5) + "\n";
    }
  }
  return csv;
}

// USE DATA and a model of `count` terms X, on lines that a comma continues.
std::vector<std::optional<std::string>> manyTerms(int count) {
  std::vector<std::optional<std::string>> typed = {"USE DATA", "MODEL Y = CONSTANT"};
  for (int k = 0; k < count; ++k) {
    if (k % 10 == 0) *typed.back() += ",";
    if (k % 10 == 0) typed.emplace_back("");
    *typed.back() += " + X";
  }
  return typed;
}

const std::vector<std::optional<std::string>> kReady = {"USE DATA", "MODEL Y = CONSTANT + X", "STRATUM STRATUM",
                                                         "ESTIMATE"};

const std::string kExtendedTerms =
    "pellucida: --extended lifts this limit: started as pellucida --extended, the program takes models of up to 42 "
    "terms.\n";
const std::string kExtendedRecords =
    "pellucida: --extended lifts the limit of 10 records per stratum: started as pellucida --extended, the program "
    "fits strata of any size.\n";
const std::string kTooLarge = "This data set is too large.\r\n\r\n";
const std::string kEleven = "Y,STRATUM,X\n1,1,5\n0,1,2\n0,1,3\n0,1,4\n0,1,5\n0,1,6\n0,1,7\n0,1,8\n0,1,9\n0,1,10\n0,1,11\n";

TEST(Notices, TheFixedLimitsSayThatExtendedLiftsThem) {
  struct Case {
    const char* what;
    std::string csv;
    std::vector<std::optional<std::string>> typed;
    ProgramLimits limits;
    std::string outputEnd;  // how the command's screen output ends
    bool fitted;
    std::string errors;
  };
  const Case cases[] = {
      {"21 terms", matchedSets(3, 2), manyTerms(21), kFixedLimits,
       "Too many terms in the model.\r\nA maximum of 20 is permitted.\r\n", false, kExtendedTerms},
      {"501 strata", matchedSets(501, 2), kReady, kFixedLimits, kTooLarge, false,
       "pellucida: --extended lifts the limit of 500 strata: started as pellucida --extended, the program takes as "
       "many strata as memory holds.\n"},
      // Three variables and one term: (6200 - 3) / 3 = 2065 records.
      {"2070 records", matchedSets(414, 5), kReady, kFixedLimits, kTooLarge, false,
       "pellucida: --extended lifts the limit of the data store (6200 numbers for the variables of a record and the "
       "terms of every complete record): started as pellucida --extended, the program takes as many records as "
       "memory holds.\n"},
      {"a stratum of 11", kEleven, kReady, kFixedLimits, "\r\nA stratum has more than 10 cases + controls.\r\n", false,
       kExtendedRecords},
      // What --extended takes says nothing.
      {"21 terms, extended", matchedSets(3, 2), manyTerms(21), kExtended, "", false, ""},
      {"a stratum of 11, extended", kEleven, kReady, kExtended, "\r\n", true, ""},
      {"2070 records, extended", matchedSets(414, 5), kReady, kExtended, "\r\n", true, ""},
      {"500 strata", matchedSets(500, 2), kReady, kFixedLimits, "\r\n", true, ""},
  };
  for (const Case& c : cases) {
    const Ran ran = runTyped(c.csv.c_str(), c.typed, c.limits);
    ASSERT_GE(ran.output.size(), c.outputEnd.size()) << c.what;
    EXPECT_EQ(ran.output.substr(ran.output.size() - c.outputEnd.size()), c.outputEnd) << c.what;
    EXPECT_EQ(ran.output.find("Dependent Variable") != std::string::npos, c.fitted) << c.what;
    EXPECT_EQ(ran.errors, c.errors) << c.what;
    EXPECT_EQ(ran.status, 0) << c.what;
  }
}

const std::string kDegenerate =
    "The data set is degenerate.\r\nNo stratum contains two values for the response variable.\r\n";
const std::string kOutOfSequence =
    "\r\nThe data set is out of sequence.\r\nEither cases must precede controls within each\r\n"
    "        stratum or controls must precede cases.\r\n";

std::string comesBack(int stratum, int record) {
  return "pellucida: the records are not grouped by matched set: stratum " + std::to_string(stratum) +
         " comes back at record " + std::to_string(record) +
         ", after other strata.\n"
         "pellucida: csv2sys --matched STRATUM --case Y brings each set's records together, cases first.\n";
}

TEST(Notices, RecordsOutOfOrderNameWhereTheOrderBreaks) {
  struct Case {
    const char* what;
    const char* csv;
    std::vector<std::optional<std::string>> typed;
    std::string output;  // empty: a fit, checked by its report
    std::string errors;
  };
  const Case cases[] = {
      // As R leaves a data set sorted by case status: every stratum a run of
      // one response.
      {"all cases first", "Y,STRATUM,X\n1,1,3\n1,2,4\n1,3,5\n0,1,1\n0,1,2\n0,2,1\n0,2,2\n0,3,3\n0,3,1\n", kReady,
       kDegenerate, comesBack(1, 4)},
      // A stratum that comes back before the order of one breaks.
      {"a set split, then a case after a control", "Y,STRATUM,X\n1,1,2\n0,1,1\n1,2,3\n0,2,1\n0,1,2\n1,1,3\n", kReady,
       kOutOfSequence, comesBack(1, 5)},
      {"a case after a control, then a set split", "Y,STRATUM,X\n1,1,2\n0,1,1\n0,2,3\n1,2,1\n1,1,2\n0,1,3\n", kReady,
       kOutOfSequence,
       "pellucida: in stratum 2, record 4 is a case after a control.\n"
       "pellucida: csv2sys --matched STRATUM --case Y puts each set's cases first; CONTROLS reads sets whose "
       "controls come first.\n"},
      {"a control after a case under CONTROLS", "Y,STRATUM,X\n0,1,2\n1,1,1\n0,1,3\n",
       {"USE DATA", "MODEL Y = CONSTANT + X", "STRATUM STRATUM", "CONTROLS", "ESTIMATE"}, kOutOfSequence,
       "pellucida: in stratum 1, record 3 is a control after a case.\n"
       "pellucida: csv2sys --matched STRATUM --case Y puts each set's cases first; CONTROLS reads sets whose "
       "controls come first.\n"},
      // A set split in two runs is two strata, and the fit goes on.
      {"a set split, fitted", "Y,STRATUM,X\n1,1,2\n0,1,1\n1,2,3\n0,2,1\n1,1,2\n0,1,3\n", kReady, "", comesBack(1, 5)},
      // Values that the table shows alike are no stratum that comes back.
      {"3.2 and 3.7", "Y,STRATUM,X\n1,3.2,1\n0,3.2,2\n1,3.7,2\n0,3.7,1\n1,4,3\n0,4,1\n", kReady, "", ""},
      // Strata in falling order, each once: none comes back.
      {"falling strata", "Y,STRATUM,X\n1,3,1\n0,3,2\n1,2,2\n0,2,1\n1,1,3\n0,1,1\n", kReady, "", ""},
      // No response varies anywhere: nothing is out of order.
      {"one response only", "Y,STRATUM,X\n1,1,3\n1,1,4\n1,2,5\n", kReady, kDegenerate, ""},
  };
  for (const Case& c : cases) {
    const Ran ran = runTyped(c.csv, c.typed);
    if (c.output.empty()) {
      EXPECT_NE(ran.output.find("Dependent Variable"), std::string::npos) << c.what << ran.output;
    } else {
      EXPECT_EQ(ran.output, c.output) << c.what;
    }
    EXPECT_EQ(ran.errors, c.errors) << c.what;
  }
}

TEST(Notices, ACaseCodeBelowTheControlCodeNamesTheRecordThatDecidedIt) {
  struct Case {
    const char* what;
    const char* csv;
    const char* order;
    const char* groups;  // the data summary's line, unchanged
    std::string errors;
  };
  const Case cases[] = {
      // The first stratum shows one response only and decides nothing.
      {"cases coded 0", "Y,STRATUM,X\n0,1,2\n0,1,5\n0,2,2\n1,2,1\n1,2,3\n0,3,1\n1,3,2\n", "CASES",
       "       There were     4 cases (  .0) and     3 controls ( 1.0).",
       "pellucida: the case code is below the control code. Record 3 decided it: it opens stratum 2, the first with "
       "both codes, and under CASES the first record of a stratum is a case.\n"
       "pellucida: if the controls come first in each set, type CONTROLS and ESTIMATE again.\n"},
      {"cases first under CONTROLS", "Y,STRATUM,X\n1,1,2\n0,1,1\n0,1,3\n1,2,1\n0,2,2\n", "CONTROLS",
       "       There were     3 cases (  .0) and     2 controls ( 1.0).",
       "pellucida: the case code is below the control code. Record 1 decided it: it opens stratum 1, the first with "
       "both codes, and under CONTROLS the first record of a stratum is a control.\n"
       "pellucida: if the cases come first in each set, type CASES and ESTIMATE again.\n"},
      {"cases coded 1", "Y,STRATUM,X\n1,1,2\n0,1,1\n0,1,3\n1,2,1\n0,2,2\n", "CASES",
       "       There were     2 cases ( 1.0) and     3 controls (  .0).", ""},
  };
  for (const Case& c : cases) {
    const Ran ran = runTyped(c.csv, {"USE DATA", "MODEL Y = CONSTANT + X", "STRATUM STRATUM", c.order, "ESTIMATE"});
    EXPECT_NE(ran.output.find("\r\n" + std::string(c.groups) + "\r\n"), std::string::npos) << c.what << ran.output;
    EXPECT_EQ(ran.errors, c.errors) << c.what;
  }
}

TEST(Notices, UseSaysWhatTheKeptModelAndStratumNowMean) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"A.SYS", sysFileFromCsv("Y,STRATUM,X,Z\n1,1,1,2\n0,1,2,1\n")},
      {"B.SYS", sysFileFromCsv("STRATUM,Y,Z,X\n1,1,1,2\n1,0,2,1\n")},
      {"C.SYS", sysFileFromCsv("Y,STRATUM,X,Z,W\n1,1,1,2,0\n0,1,2,1,0\n")},
  };
  const Ran ran = runTyped(
      nullptr, {"USE A", "MODEL Y = CONSTANT + X + X*Z", "STRATUM STRATUM", "USE A", "USE C", "USE B"}, kFixedLimits,
      files);
  // A file with the same names at the model's positions changes nothing.
  EXPECT_EQ(ran.errors,
            "pellucida: USE keeps the model by the positions of its variables; in this file it reads STRATUM = "
            "CONSTANT + Z + Z*X\n"
            "pellucida: USE keeps the stratum variable by its position; in this file it is Y.\n");
  EXPECT_EQ(ran.output, "Variables in MYSTAT/SYSTAT file are:\r\n\r\n   STRATUM              Y              Z      "
                        "        X    \r\n");

  // Back to the first file: the names the model was given with again.
  const Ran back = runTyped(nullptr, {"USE A", "MODEL Y = CONSTANT + X", "USE B", "USE A"}, kFixedLimits, files);
  EXPECT_EQ(back.errors,
            "pellucida: USE keeps the model by the positions of its variables; in this file it reads STRATUM = "
            "CONSTANT + Z\n"
            "pellucida: USE keeps the model by the positions of its variables; in this file it reads Y = CONSTANT + "
            "X\n");
}

TEST(Notices, UseSaysWhichFileItLookedFor) {
  struct Case {
    std::vector<std::optional<std::string>> typed;
    std::string errors;
  };
  const Case cases[] = {
      {{"USE NOSUCH"}, "pellucida: USE looked for the file NOSUCH.SYS.\n"},
      {{"use data.sys"}, "pellucida: USE looked for the file DATA.SYS.SYS: it adds .SYS to the name itself, so type "
                         "USE DATA.\n"},
      {{"USE ../STUDY/TRIAL"}, "pellucida: USE looked for the file ../STUDY/TRIAL.SYS.\n"},
      // 40 characters, the blank of the comma and 40 more.
      {{"USE " + std::string(40, 'A') + ",", std::string(40, 'B')},
       "pellucida: a name after USE holds at most 76 characters.\n"},
  };
  for (const Case& c : cases) {
    const Ran ran = runTyped(matchedSets(2, 2).c_str(), c.typed);
    EXPECT_EQ(ran.output, "No such .SYS file.\r\n") << *c.typed.front();
    EXPECT_EQ(ran.errors, c.errors) << *c.typed.front();
  }
}

TEST(Notices, ALineTooLongSaysThatACommaContinuesIt) {
  std::vector<std::optional<std::string>> joined;
  for (int k = 0; k < 11; ++k) joined.emplace_back(std::string(78, 'A') + ",");
  struct Case {
    const char* what;
    std::vector<std::optional<std::string>> typed;
    std::string errors;
  };
  const Case cases[] = {
      {"81 characters", {std::string(81, 'A')},
       "pellucida: a typed line holds at most 80 characters; a line that ends with a comma goes on on the next "
       "line.\n"},
      {"11 lines of 79", joined,
       "pellucida: a line that ends with a comma goes on on the next line; these lines made a command of more than "
       "801 characters.\n"},
      {"80 characters and blanks", {std::string(80, 'A') + "   "}, ""},
  };
  for (const Case& c : cases) {
    const Ran ran = runTyped(nullptr, c.typed);
    EXPECT_EQ(ran.output, c.errors.empty() ? "Error in command line.\r\n" : "Command line is too long.\r\n") << c.what;
    EXPECT_EQ(ran.errors, c.errors) << c.what;
  }
}

// A batch whose next command gives the model again has no use for the
// model kept by position; at the keyboard, and before any other command,
// the notice stays.
TEST(Notices, UseSaysNothingOfTheKeptModelWhenTheBatchGivesItNext) {
  const std::string modelInB =
      "pellucida: USE keeps the model by the positions of its variables; in this file it reads STRATUM = CONSTANT + "
      "Z\n";
  struct Case {
    const char* what;
    const char* batch;  // RUN.CMD, submitted; none: the lines typed
    bool modelAgain;    // the model of B given, and SWITCH ON run after it
    std::string errors;
  };
  const Case cases[] = {
      {"MODEL next", "USE B\r\nMODEL Y = CONSTANT + X\r\nSWITCH ON\r\n", true, ""},
      {"MODEL after blank lines", "USE B\r\n\r\n   \n  mo y = constant + x\r\nSWITCH ON\r\n", true, ""},
      {"another command next", "USE B\r\nNAMES\r\nMODEL Y = CONSTANT + X\r\nSWITCH ON\r\n", true, modelInB},
      {"the batch's last line", "USE B\r\n\r\n", false, modelInB},
      {"at the keyboard", nullptr, true, modelInB},
  };
  for (const Case& c : cases) {
    std::vector<std::optional<std::string>> typed = {"USE A", "MODEL Y = CONSTANT + X"};
    if (c.batch != nullptr) {
      typed.emplace_back("SUBMIT RUN");
    } else {
      typed.insert(typed.end(), {"USE B", "MODEL Y = CONSTANT + X", "SWITCH ON"});
    }
    typed.emplace_back("QUIT");
    SessionHarness harness(typed);
    harness.directory().write("A.SYS", sysFileFromCsv("Y,STRATUM,X,Z\n1,1,1,2\n0,1,2,1\n"));
    harness.directory().write("B.SYS", sysFileFromCsv("STRATUM,Y,Z,X\n1,1,1,2\n1,0,2,1\n"));
    if (c.batch != nullptr) harness.directory().write("RUN.CMD", c.batch);
    EXPECT_EQ(harness.run(), 0) << c.what;
    EXPECT_EQ(harness.errors(), c.errors) << c.what;
    // The line looked at is still run, and those after it.
    EXPECT_EQ(harness.session().model.responseVariable, c.modelAgain ? 2 : 1) << c.what;
    EXPECT_EQ(harness.session().printIterations, c.modelAgain) << c.what;
  }
}

// Without --extended the letters of its commands name nothing: the screen,
// the batch and the status are those of any unknown command, and the
// standard error says where the command is.
TEST(Notices, ACommandOfTheExtendedModeSaysWhereItIs) {
  const auto where = [](const std::string& name, const std::string& letters) {
    return "pellucida: " + name + " exists under pellucida --extended: started so, the program reads a command "
           "that begins with " + letters + " as " + name + ".\n";
  };
  struct Case {
    const char* typed;
    ProgramLimits limits;
    std::string output;
    std::string errors;
  };
  const std::string unknown = "Error in command line.\r\n";
  const Case cases[] = {
      // Refused by the reader (nothing follows the word) and by the loop.
      {"DROP", kFixedLimits, unknown, where("DROP", "DR")},
      {"dr", kFixedLimits, unknown, where("DROP", "DR")},
      {"DROPX 1", kFixedLimits, unknown, where("DROP", "DR")},
      {"PENALTY FIRTH", kFixedLimits, unknown, where("PENALTY", "PE")},
      {"PE", kFixedLimits, unknown, where("PENALTY", "PE")},
      {"EXACT X", kFixedLimits, unknown, where("EXACT", "EX")},
      {"exact", kFixedLimits, unknown, where("EXACT", "EX")},
      {"FOO X", kFixedLimits, unknown, ""},
      {"D X", kFixedLimits, unknown, ""},
      {"WE X", kFixedLimits, unknown, ""},
      // Under --extended they are commands.
      {"DROP", kExtended, "A base model must be fitted first.\r\n", ""},
      {"FOO X", kExtended, unknown, ""},
  };
  for (const Case& c : cases) {
    const Ran ran = runTyped(nullptr, {c.typed}, c.limits);
    EXPECT_EQ(ran.output, c.output) << c.typed;
    EXPECT_EQ(ran.errors, c.errors) << c.typed;
    EXPECT_EQ(ran.status, 0) << c.typed;
  }
  // In a batch it ends the batch, as FOO does.
  for (const char* line : {"DROP X", "DROP", "FOO X"}) {
    SessionHarness harness({"SUBMIT RUN", "QUIT"});
    harness.directory().write("RUN.CMD", std::string(line) + "\r\nSWITCH ON\r\n");
    EXPECT_EQ(harness.run(), 0) << line;
    EXPECT_EQ(outputsOfCommands(harness.screenAfterStartUp()).at(1), unknown) << line;
    EXPECT_FALSE(harness.session().printIterations) << line;
    EXPECT_EQ(harness.errors(), line[0] == 'D' ? where("DROP", "DR") : "") << line;
  }
}

// The built program: the same screen and status as for an unknown command.
TEST(Notices, TheBuiltProgramAnswersACommandOfTheExtendedModeAsAnUnknownOne) {
  TemporaryDirectory folder;
  const ProgramRun drop = runProgram(folder, "DROP X\nQUIT\n", "", true);
  const ProgramRun foo = runProgram(folder, "FOOD X\nQUIT\n", "", true);
  EXPECT_EQ(drop.screen, foo.screen);
  EXPECT_EQ(drop.status, foo.status);
  EXPECT_EQ(foo.errors, "");
  const std::string notice =
      "pellucida: DROP exists under pellucida --extended: started so, the program reads a command that begins with DR "
      "as DROP.";
#ifdef _WIN32
  // Two pipes cannot be told apart there: the standard error is written as
  // if among the screen's lines, each notice on a line of its own.
  EXPECT_EQ(drop.errors, "\r\n" + notice);
#else
  EXPECT_EQ(drop.errors, notice + "\n");
#endif
}

// Without --extended a fit that fails says what --extended would do; with
// it the program has decided already.
TEST(Notices, AFitThatFailsSaysThatExtendedDecidesSeparation) {
  std::string separated = "Y,STRATUM,X\n";
  for (int s = 1; s <= 8; ++s) {
    separated += "1," + std::to_string(s) + ",1\n0," + std::to_string(s) + ",0\n0," + std::to_string(s) + ",0\n";
  }
  // X2 is within a millionth of a combination of X1 and X3.
  const std::string aliased =
      "Y,STRATUM,X1,X2,X3\n1,1,1,1.0012,4\n0,1,4,4.0003,1\n1,2,2,2.0012,4\n0,2,3,3.0015,5\n1,3,4,4.0,0\n"
      "0,3,4,4.0,0\n1,4,3,3.0006,2\n0,4,4,4.0003,1\n1,5,1,1.0015,5\n0,5,3,3.0012,4\n1,6,4,4.0009,3\n"
      "0,6,3,3.0015,5\n";
  const std::string small = matchedSets(6, 3);
  const std::string decides =
      "pellucida: --extended decides whether the data are separated: started as pellucida --extended, ESTIMATE "
      "names the terms that go to infinity when they are, and PENALTY FIRTH fits such data by Firth's method.\n";
  const std::string notConverged = "\r\n\r\nPELLUCIDA did not converge.\r\n";
  struct Case {
    const char* what;
    std::string csv;
    std::vector<std::optional<std::string>> typed;
    ProgramLimits limits;
    std::string outputEnd;
    std::string errors;
  };
  const std::vector<std::optional<std::string>> ready = {"USE DATA", "MODEL Y = CONSTANT + X", "STRATUM STRATUM",
                                                         "ESTIMATE"};
  const Case cases[] = {
      {"separated", separated, ready, kFixedLimits, notConverged, decides},
      {"a tolerance never met", small, {"TOL -1", "USE DATA", "MODEL Y = CONSTANT + X", "STRATUM STRATUM", "ESTIMATE"},
       kFixedLimits, notConverged, decides},
      {"not invertible", aliased, {"USE DATA", "MODEL Y = CONSTANT + X1 + X2 + X3", "STRATUM STRATUM", "ESTIMATE"},
       kFixedLimits, "\r\nThe information matrix could not be inverted.\r\n", decides},
      {"separated, extended", separated, ready, kExtended, "PENALTY FIRTH gives finite estimates.\r\n", ""},
      {"a tolerance never met, extended", small,
       {"TOL -1", "USE DATA", "MODEL Y = CONSTANT + X", "STRATUM STRATUM", "ESTIMATE"}, kExtended, notConverged, ""},
      {"converged", small, ready, kFixedLimits, "\r\n", ""},
  };
  for (const Case& c : cases) {
    const Ran ran = runTyped(c.csv.c_str(), c.typed, c.limits);
    ASSERT_GE(ran.output.size(), c.outputEnd.size()) << c.what;
    EXPECT_EQ(ran.output.substr(ran.output.size() - c.outputEnd.size()), c.outputEnd) << c.what;
    EXPECT_EQ(ran.errors, c.errors) << c.what;
  }
}

// Among the screen's lines (one terminal, or 2>&1) each notice takes a line
// of its own after the message, and the screen's next line ends the last.
TEST(Notices, AmongTheScreensLinesTheyFollowTheScreensLineEnds) {
  SessionHarness harness({"USE DATA", "MODEL Y = CONSTANT + X", "STRATUM STRATUM", "ESTIMATE", "QUIT"});
  harness.directory().write("DATA.SYS", sysFileFromCsv("Y,STRATUM,X\n1,1,3\n1,2,4\n0,1,1\n0,2,1\n"));
  harness.errorsAmongTheScreen();
  EXPECT_EQ(harness.run(), 0);
  EXPECT_EQ(harness.errors(),
            "\r\npellucida: the records are not grouped by matched set: stratum 1 comes back at record 3, after other "
            "strata.\r\npellucida: csv2sys --matched STRATUM --case Y brings each set's records together, cases "
            "first.");
  const std::vector<std::string> outputs = outputsOfCommands(harness.screenAfterStartUp());
  ASSERT_EQ(outputs.size(), 6u);
  EXPECT_EQ(outputs.at(4), kDegenerate);
}

// A piped script run a second time: its later lines go as answers to the
// question, and the input ends before one is Y or N.
TEST(Notices, TheEndOfInputAtTheOverwriteQuestionLeavesTheFileAndFails) {
  struct Case {
    const char* what;
    std::vector<std::optional<std::string>> typed;
    int status;
    bool replaced;
    std::string errors;
  };
  const Case cases[] = {
      {"no answer", {"OUTPUT RES", "ESTIMATE", "LEVEL 90"}, 1, false,
       "pellucida: the input ended before the question was answered with Y or N: RES.DAT is left as it was, and the "
       "rest of the input was read as answers, not run.\n"
       "pellucida: to write over it from a script, answer Y on the line after OUTPUT, or put the commands in a .CMD "
       "file and SUBMIT it, which writes over without asking.\n"},
      {"answered Y", {"OUTPUT RES", "Y", "LEVEL 90", "QUIT"}, 0, true, ""},
      {"answered N", {"OUTPUT RES", "maybe", "N", "QUIT"}, 0, false, ""},
      // At a terminal the user may type on after an end of input.
      {"an end of input typed", {"OUTPUT RES", std::nullopt, "QUIT"}, 0, false, ""},
  };
  for (const Case& c : cases) {
    SessionHarness harness(c.typed);
    harness.directory().write("RES.DAT", "old results\r\n");
    EXPECT_EQ(harness.run(), c.status) << c.what;
    EXPECT_EQ(harness.directory().read("RES.DAT") == "old results\r\n", !c.replaced) << c.what;
    EXPECT_EQ(harness.errors(), c.errors) << c.what;
    // The screen shows the question as it always did, and nothing else.
    const std::string screen = harness.screenAfterStartUp();
    EXPECT_NE(screen.find("\r\n>File already exists.\r\nDo you want to write over it?  (Y or N):  "), std::string::npos)
        << c.what;
    EXPECT_EQ(screen.find("pellucida"), std::string::npos) << c.what;
  }
}

TEST(Notices, TheBuiltProgramEndsWithAFailureWhenTheQuestionWentUnanswered) {
  TemporaryDirectory folder;
  const std::string script = "OUTPUT RES\nLEVEL 90\nQUIT\n";
  ASSERT_EQ(runProgram(folder, script).status, 0);
  // The script again, over results it must not lose.
  folder.write("RES.DAT", "old results\r\n");
  const ProgramRun again = runProgram(folder, script, "", true);
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.errors.find("pellucida: the input ended before the question was answered with Y or N: RES.DAT is "
                              "left as it was"),
            std::string::npos)
      << again.errors;
  EXPECT_EQ(again.screen.find("pellucida:"), std::string::npos);
  EXPECT_EQ(folder.read("RES.DAT"), "old results\r\n");
  // The same lines with the answer go on as they always did.
  const ProgramRun answered = runProgram(folder, "OUTPUT RES\nY\nLEVEL 90\nQUIT\n", "", true);
  EXPECT_EQ(answered.status, 0);
  EXPECT_EQ(answered.errors, "");
  EXPECT_EQ(folder.read("RES.DAT"), "");
}

}  // namespace
}  // namespace pellucida::testing
