// PENALTY, DROP and the separation message: commands of the extended mode
// alone, unknown in the default mode as they always were; what they print,
// to the last byte, and what they refuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/expected_output.h"
#include "support/screen_text.h"
#include "support/session_harness.h"

namespace pellucida::testing {
namespace {

const ProgramLimits kExtended = extendedLimits(1ULL << 30);

std::string extendedScreenOf(const std::vector<std::optional<std::string>>& typed) {
  SessionHarness harness(typed, ordinaryTime(), kExtended);
  harness.run();
  return harness.screenAfterStartUp();
}

TEST(ThinDataCommands, WithoutTheExtendedModeTheyAreUnknownCommands) {
  const std::string unknown = "Error in command line.\r\n>";
  for (const char* typed : {"PENALTY FIRTH", "PENALTY NONE", "PE", "penalty firth", "DROP", "DR", "DROP X"}) {
    EXPECT_EQ(screenOf({typed, "QUIT"}), kFirstPrompt + unknown + kQuit) << typed;
  }
  // As unknown commands they end a batch, as FOO does.
  FolderSession run({{"RUN.CMD", "PENALTY FIRTH\r\nSWITCH ON\r\n"}}, {"SUBMIT RUN", "QUIT"});
  EXPECT_EQ(run.outputBeforeQuit(), unknown.substr(0, unknown.size() - 1));
  EXPECT_FALSE(run.session().printIterations);
  EXPECT_EQ(run.session().penalty, Penalty::None);
}

TEST(ThinDataCommands, PenaltyIsASettingOfFirthOrNone) {
  struct Case {
    std::vector<std::optional<std::string>> typed;
    Penalty after;
    std::string screen;  // after the first prompt, before QUIT's
  };
  const std::string refused = "The penalty must be FIRTH or NONE.\r\n>";
  const Case cases[] = {
      {{"PENALTY FIRTH"}, Penalty::Firth, ">"},
      {{"pen firth"}, Penalty::Firth, ">"},
      {{"PENALTY FIRTH", "PENALTY NONE"}, Penalty::None, ">>"},
      {{"PENALTY FIRTH", "PENALTY MAYBE"}, Penalty::Firth, ">" + refused},
      {{"PENALTY FIR"}, Penalty::None, refused},
      {{"PENALTY FIRTH NOW"}, Penalty::None, refused},
      {{"PENALTY"}, Penalty::None, "Error in command line.\r\n>"},
  };
  for (const Case& c : cases) {
    std::vector<std::optional<std::string>> typed = c.typed;
    typed.emplace_back("QUIT");
    SessionHarness harness(typed, ordinaryTime(), kExtended);
    harness.run();
    EXPECT_EQ(harness.session().penalty, c.after) << *c.typed.back();
    EXPECT_EQ(harness.screenAfterStartUp(), kFirstPrompt + c.screen + kQuit) << *c.typed.back();
  }
}

TEST(ThinDataCommands, HelpOfTheExtendedModeListsDropExactAndPenalty) {
  const std::string expected =
      "PELLUCIDA commands are:\r\n"
      "\r\n"
      "  MODEL    <response> = CONSTANT + <...independent variables...>\r\n"
      "  ESTIMATE             fits the specified model to the data\r\n"
      "  STRATUM  <var name>  identifies variable that specifies strata\r\n"
      "  LR                   lr statistics for significance of individual variables\r\n"
      "  DROP                 lr test of each term of the fitted model, refitted\r\n"
      "  EXACT <terms>        exact conditional tests and estimates of terms\r\n"
      "\r\n"
      "  SWITCH ON|OFF        ON displays coefficients after each iteration\r\n"
      "  LEVEL <#>            specifies width of confidence intervals, [50,100)\r\n"
      "  TOL <#>              sets tolerance for MAX ABS((Bi[K]-Bi[K-1])/Bi[K])\r\n"
      "  PENALTY FIRTH|NONE   FIRTH: Firth's penalised likelihood; NONE: plain\r\n"
      "  CASES                indicates cases precede controls within strata\r\n"
      "  CONTROLS             indicates controls precede cases within strata\r\n"
      "  NAMES                displays the names of variables in the active file\r\n"
      "  FILENAME             displays the name of the active file\r\n"
      "\r\n"
      "  USE <filename>       selects an active file (qualifier .SYS assumed)\r\n"
      "  SUBMIT <filename>    executes designated batch file (qualifier .CMD assumed)\r\n"
      "  OUTPUT <filename>    sends output to designated file (qualifier .DAT assumed)\r\n"
      "  OUTPUT *             sends output to screen\r\n"
      "  OUTPUT @             sends output to printer\r\n"
      "  HELP                 displays this screen\r\n"
      "  MESSAGE              prints message\r\n"
      "  QUIT                 ends the session";
  EXPECT_EQ(extendedScreenOf({"HELP", "QUIT"}), kFirstPrompt + expected + "\r\n>" + kQuit);
}

// Four pairs; X separates completely (1 in every case, 0 in every control),
// W does not.
const char* const kSeparatedPairs =
    "Y,S,X,W,AGE\n"
    "1,1,1,0.5,30\n0,1,0,1.5,30\n"
    "1,2,1,2.0,41\n0,2,0,0.5,41\n"
    "1,3,1,1.0,52\n0,3,0,1.0,52\n"
    "1,4,1,0.0,63\n0,4,0,2.5,63\n";

// A is never lower in a case than in a control of its set and higher in
// some pairs: quasi-complete separation. The fit meets the criterion once
// the log-likelihood stops changing in its last digit, A near 37 with a
// standard error too large to print.
const char* const kQuasiSeparated =
    "S,Y,A\n"
    "1,1,1\n1,0,1\n1,0,0\n1,0,0\n1,0,0\n1,0,1\n1,0,0\n1,0,1\n1,0,1\n1,0,1\n1,0,0\n"
    "4,1,0\n4,1,1\n4,0,0\n";

TEST(ThinDataCommands, RefusalsOfDropAndLr) {
  struct Case {
    const char* what;
    std::vector<std::optional<std::string>> typed;  // after USE and STRATUM
    std::string output;                             // of the last command
  };
  const std::string afterFirth =
      "LR is for maximum likelihood fits: after a fit with PENALTY FIRTH,\r\n"
      "DROP gives the penalised likelihood ratio tests.\r\n";
  const Case cases[] = {
      {"nothing fitted", {"MODEL Y = CONSTANT + W", "DROP"}, "A base model must be fitted first.\r\n"},
      {"separated data", {"MODEL Y = CONSTANT + X + W", "ESTIMATE", "DROP"}, "A base model must be fitted first.\r\n"},
      {"no terms", {"MODEL Y = CONSTANT", "ESTIMATE", "DROP"}, "The model has no terms to drop.\r\n"},
      {"LR after FIRTH", {"MODEL Y = CONSTANT + X + W", "PENALTY FIRTH", "ESTIMATE", "LR"}, afterFirth},
      // LR tests the fit made, whatever PENALTY says since.
      {"LR after FIRTH, NONE since", {"MODEL Y = CONSTANT + X + W", "PENALTY FIRTH", "ESTIMATE", "PENALTY NONE", "LR"},
       afterFirth},
  };
  for (const Case& c : cases) {
    std::vector<std::optional<std::string>> typed = {"USE DATA", "STRATUM S"};
    typed.insert(typed.end(), c.typed.begin(), c.typed.end());
    typed.emplace_back("QUIT");
    FolderSession run({{"DATA.SYS", sysFileFromCsv(kSeparatedPairs)}}, typed, kExtended);
    EXPECT_EQ(run.outputBeforeQuit(), c.output) << c.what;
  }
  // A fit that converged on separated data fitted nothing either.
  FolderSession quasi({{"DATA.SYS", sysFileFromCsv(kQuasiSeparated)}},
                      {"USE DATA", "STRATUM S", "MODEL Y = CONSTANT + A", "ESTIMATE", "DROP", "QUIT"}, kExtended);
  EXPECT_EQ(quasi.outputBeforeQuit(), "A base model must be fitted first.\r\n");
}

// What ESTIMATE prints after the fit's progress, from the empty line
// before the message to the prompt after it.
std::string separationBlock(const std::string& screen) {
  const std::size_t from = screen.rfind("\r\n\r\nThe maximum likelihood estimates do not exist");
  if (from == std::string::npos) return {};
  return screen.substr(from, screen.find('>', from) - from);
}

// The message's head: that the data are separated, then the model of Y
// with the lines of its terms.
std::string separatedModel(const std::string& termLines) {
  return "\r\n\r\nThe maximum likelihood estimates do not exist: the data are separated.\r\n"
         "\r\n"
         "                        Dependent Variable =        Y    \r\n"
         "\r\n"
         "The terms of the model:\r\n" +
         termLines;
}

TEST(ThinDataCommands, SeparatedDataNameTheTermsThatGoToInfinity) {
  const std::string named = "In every maximising sequence these coefficients go to infinity:\r\n";
  const std::string advice = "PENALTY FIRTH gives finite estimates.\r\n";
  // X1 + X2 separates, and so does any direction near (1, 1): either
  // coefficient alone may fall in a maximising sequence.
  const char* const combination =
      "Y,S,X1,X2\n1,1,1,0.5\n0,1,0,0\n1,2,0.5,1\n0,2,0,0\n1,3,2,2\n0,3,1,1\n";
  struct Case {
    const char* what;
    const char* csv;
    const char* model;
    bool controlsFirst;
    std::string block;
  };
  const Case cases[] = {
      // W, which does not go to infinity, stands in the model alone.
      {"one term, complete", kSeparatedPairs, "MODEL Y = CONSTANT + X + W", false,
       separatedModel("       X    \r\n       W    \r\n") + named + "       X        plus infinity\r\n" + advice},
      // A term constant within every stratum (AGE) is aliased, not named.
      {"beside an aliased term", kSeparatedPairs, "MODEL Y = CONSTANT + AGE + X", false,
       separatedModel("     AGE    \r\n       X    \r\n") + named + "       X        plus infinity\r\n" + advice},
      // A product term: its leading factor on a line of its own.
      {"a product term", kSeparatedPairs, "MODEL Y = CONSTANT + W + AGE*X", false,
       separatedModel("       W    \r\n     AGE    *\r\n       X    \r\n") + named +
           "     AGE    *\r\n       X        plus infinity\r\n" + advice},
      // The fit meets the criterion: the decision is taken all the same.
      {"quasi-complete, converged", kQuasiSeparated, "MODEL Y = CONSTANT + A", false,
       separatedModel("       A    \r\n") + named + "       A        plus infinity\r\n" + advice},
      {"a combination of two terms", combination, "MODEL Y = CONSTANT + X1 + X2", false,
       separatedModel("      X1    \r\n      X2    \r\n") +
           "No single coefficient goes to infinity in every maximising sequence.\r\n" + advice},
  };
  for (const Case& c : cases) {
    FolderSession run({{"DATA.SYS", sysFileFromCsv(c.csv)}},
                      {"USE DATA", "STRATUM S", c.model, "ESTIMATE", "LR", "QUIT"}, kExtended);
    const std::string screen = run.harness.screenAfterStartUp();
    EXPECT_EQ(separationBlock(screen), c.block) << c.what << "\n" << screen;
    EXPECT_EQ(screen.find("did not converge"), std::string::npos) << c.what;
    EXPECT_FALSE(run.session().baseModelFitted) << c.what;
  }
}

// Under CONTROLS the fit's signs are the controls'; the message gives
// those of the cases, as the report would.
TEST(ThinDataCommands, TheSignsAreThoseOfTheCasesWhicheverGroupLeads) {
  const char* const controlsFirst =
      "Y,S,X,W\n"
      "0,1,1,1.5\n1,1,0,0.5\n"
      "0,2,1,0.5\n1,2,0,2.0\n"
      "0,3,1,1.0\n1,3,0,1.0\n"
      "0,4,1,2.5\n1,4,0,0.0\n";
  FolderSession run({{"DATA.SYS", sysFileFromCsv(controlsFirst)}},
                    {"USE DATA", "STRATUM S", "CONTROLS", "MODEL Y = CONSTANT + X + W", "ESTIMATE", "QUIT"},
                    kExtended);
  EXPECT_EQ(separationBlock(run.harness.screenAfterStartUp()),
            separatedModel("       X    \r\n       W    \r\n") +
            "In every maximising sequence these coefficients go to infinity:\r\n"
            "       X        minus infinity\r\n"
            "PENALTY FIRTH gives finite estimates.\r\n");
}

// The message is a result: it goes to the results file, each line with its
// control blank, and a batch goes on after it, here to Firth's fit.
TEST(ThinDataCommands, TheMessageGoesToTheResultsAndTheBatchGoesOn) {
  FolderSession run({{"DATA.SYS", sysFileFromCsv(kSeparatedPairs)},
                     {"RUN.CMD",
                      "USE DATA\r\nSTRATUM S\r\nMODEL Y = CONSTANT + X + W\r\nOUTPUT RES\r\nESTIMATE\r\n"
                      "PENALTY FIRTH\r\nESTIMATE\r\nDROP\r\n"}},
                    {"SUBMIT RUN", "QUIT"}, kExtended);
  const std::string results = run.harness.directory().read("RES.DAT");
  EXPECT_NE(results.find("\r\n\r\n The maximum likelihood estimates do not exist: the data are separated.\r\n"
                         "\r\n"
                         "                         Dependent Variable =        Y    \r\n"
                         "\r\n"
                         " The terms of the model:\r\n"
                         "        X    \r\n"
                         "        W    \r\n"
                         " In every maximising sequence these coefficients go to infinity:\r\n"
                         "        X        plus infinity\r\n"
                         " PENALTY FIRTH gives finite estimates.\r\n"),
            std::string::npos)
      << results;
  EXPECT_NE(results.find(" Method: Firth's penalised likelihood\r\n"), std::string::npos);
  EXPECT_NE(results.find(" DROP: penalised likelihood ratio tests of coeff = 0\r\n"), std::string::npos);
  EXPECT_TRUE(run.session().baseModelFitted);
  EXPECT_EQ(run.session().fittedPenalty, Penalty::Firth);
}

}  // namespace
}  // namespace pellucida::testing
