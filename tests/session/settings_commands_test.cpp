// SWITCH, LEVEL, TOL, CASES, CONTROLS, HELP and MESSAGE.
#include <gtest/gtest.h>

#include "support/screen_text.h"
#include "support/session_harness.h"

namespace pellucida::testing {
namespace {


TEST(Switch, OnOffAndRefusal) {
  // SWITCH ONE gets the same screen as SWITCH ON, while lowercase "switch maybe" is refused with
  // the command-line error, so the refusal comes from the word MAYBE and not from the case of the
  // command.
  SessionHarness harness({"SWITCH ON", "switch maybe", "SWITCH OFF", "SWITCH ONE", "QUIT"});
  harness.run();
  EXPECT_EQ(harness.screenAfterStartUp(), kFirstPrompt + kOn + "\r\n>Error in command line.\r\n>" + kOff + "\r\n>" +
                                              kOn + "\r\n>" + kQuit);
  // The last command before QUIT was SWITCH ONE, which the screen above shows taken as ON.
  EXPECT_TRUE(harness.session().printIterations);
}

TEST(Switch, RefusalLeavesTheSettingAsItWas) {
  // No QUIT is typed: the keyboard runs out after SWITCH MAYBE, so the refusal is the last thing
  // that can touch the setting.
  SessionHarness harness({"SWITCH ON", "SWITCH MAYBE"});
  harness.run();
  EXPECT_TRUE(harness.session().printIterations);
}

TEST(Level, AcceptedAndRefusedLevels) {
  struct Case {
    const char* typed;
    // Each case types LEVEL 60 first, so a refused level must leave 60 in place.
    double level;        // the setting afterwards: 60 when refused
    const char* screen;  // what follows the first prompt, up to the next
  };
  // Blanks inside the number are ignored ("9 5" gives 95), and 97.50000001 is kept as 97.5, not as
  // the digits typed. The range [50,100) accepts 50 and 99.999 but refuses 100 and 49.99. A
  // trailing % is a command-line error, not a range error.
  const Case cases[] = {
      {"LEVEL 90", 90.0, ">"},
      {"LEVEL 50", 50.0, ">"},
      {"LEVEL 9 5", 95.0, ">"},
      {"LEVEL 97.50000001", 97.5, ">"},
      {"LEVEL 99.999", 99.999, ">"},
      {"LEVEL 100", 60.0, "The level of confidence must be in the range [50,100).\r\n>"},
      {"LEVEL 49.99", 60.0, "The level of confidence must be in the range [50,100).\r\n>"},
      {"LEVEL ABC", 60.0, "Error in command line.\r\n>"},
      {"LEVEL 95%", 60.0, "Error in command line.\r\n>"},
  };
  for (const Case& c : cases) {
    SessionHarness harness({"LEVEL 60", c.typed, "QUIT"});
    harness.run();
    // EXPECT_DOUBLE_EQ allows a difference of a few units in the last place, but 97.50000001
    // against 97.5 is far beyond that.
    EXPECT_DOUBLE_EQ(harness.session().confidenceLevel, c.level) << c.typed;
    // The lone ">" is the prompt after LEVEL 60, which prints nothing.
    EXPECT_EQ(harness.screenAfterStartUp(), kFirstPrompt + ">" + c.screen + kQuit) << c.typed;
  }
}

TEST(Tol, AnyNumberIsAccepted) {
  struct Case {
    const char* typed;
    double tolerance;
  };
  // Zero, negative, exponent and leading-point forms are all accepted with no message.
  const Case cases[] = {{"TOL 0", 0.0}, {"TOL -1", -1.0}, {"TOL 1E-6", 0.000001}, {"TOL 1E+5", 100000.0}, {"TOL .5", 0.5}};
  for (const Case& c : cases) {
    SessionHarness harness({c.typed, "QUIT"});
    harness.run();
    // Exact equality, so "1E-6" must parse to the same double as the literal 0.000001.
    EXPECT_EQ(harness.session().tolerance, c.tolerance) << c.typed;
    EXPECT_EQ(harness.screenAfterStartUp(), kFirstPrompt + ">" + kQuit) << c.typed;
  }
  // An exponent marker with no digits after it is refused.
  SessionHarness refused({"TOL 1E", "QUIT"});
  refused.run();
  // The refused TOL is the only setting command here, so 0.0001 is the value the session starts
  // with.
  EXPECT_EQ(refused.session().tolerance, 0.0001);
  // A refusal prints its message before the next prompt, so no extra ">" comes before it.
  EXPECT_EQ(refused.screenAfterStartUp(), kFirstPrompt + "Error in command line.\r\n>" + kQuit);
}

TEST(CasesAndControls, PrintNothingAndNeedNoFile) {
  SessionHarness harness({"CONTROLS", "QUIT"});
  harness.run();
  EXPECT_TRUE(harness.session().controlsFirst);
  // CONTROLS succeeds with no active file and prints nothing but the next prompt.
  EXPECT_EQ(harness.screenAfterStartUp(), kFirstPrompt + ">" + kQuit);
  // CASES after CONTROLS turns controlsFirst back off. The keyboard ends the session without QUIT.
  SessionHarness back({"CONTROLS", "CASES"});
  back.run();
  EXPECT_FALSE(back.session().controlsFirst);
}

// HELP's text in the default mode.
const std::string kHelp =
    "PELLUCIDA commands are:\r\n"
    "\r\n"
    "  MODEL    <response> = CONSTANT + <...independent variables...>\r\n"
    "  ESTIMATE             fits the specified model to the data\r\n"
    "  STRATUM  <var name>  identifies variable that specifies strata\r\n"
    "  LR                   lr statistics for significance of individual variables\r\n"
    "\r\n"
    "  SWITCH ON|OFF        ON displays coefficients after each iteration\r\n"
    "  LEVEL <#>            specifies width of confidence intervals, [50,100)\r\n"
    "  TOL <#>              sets tolerance for MAX ABS((Bi[K]-Bi[K-1])/Bi[K])\r\n"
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

TEST(Help, ListsEveryCommandOnTheScreen) {
  EXPECT_EQ(screenOf({"HELP", "QUIT"}), kFirstPrompt + kHelp + "\r\n>" + kQuit);
}

// Under --extended HELP lists EXACT after LR, and is otherwise the same.
TEST(Help, ListsExactUnderTheExtendedLimits) {
  SessionHarness harness({"HELP", "QUIT"}, ordinaryTime(), extendedLimits(1ULL << 30));
  harness.run();
  const std::string lr = "  LR                   lr statistics for significance of individual variables\r\n";
  std::string expected = kHelp;
  // The EXTENDED line goes right after the LR line, so every other line of the default text must
  // stay as it is.
  expected.insert(expected.find(lr) + lr.size(), "  EXACT <terms>        exact conditional tests and estimates of terms\r\n");
  EXPECT_EQ(harness.screenAfterStartUp(), kFirstPrompt + expected + "\r\n>" + kQuit);
}

TEST(Message, ThreeAddressLinesIndentedFourteenThirteenThirteen) {
  const std::string screen = screenOf({"MESSAGE", "QUIT"});
  // On the screen one blank of each indentation is the control character.
  EXPECT_NE(screen.find("\r\n" + std::string(13, ' ') + "The PELLUCIDA maintainers\r\n"), std::string::npos);
  // The leading "\r\n" fixes the count exactly: a line with one blank more would not match.
  EXPECT_NE(screen.find("\r\n" + std::string(12, ' ') + "c/o the project's issue tracker\r\n"), std::string::npos);
  EXPECT_NE(screen.find("\r\n" + std::string(12, ' ') + "(see README.md of the distribution)\r\n"), std::string::npos);
}

TEST(NamesAndFilename, NeedAnActiveFile) {
  // Each of the two commands gets its own refusal and its own prompt.
  EXPECT_EQ(screenOf({"NAMES", "FILENAME", "QUIT"}),
            kFirstPrompt + "There is no active file.\r\n>There is no active file.\r\n>" + kQuit);
}

}  // namespace
}  // namespace pellucida::testing
