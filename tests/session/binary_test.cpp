// The built program, run through pipes: the wiring of the real devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "support/child_process.h"
#include "support/session_harness.h"

namespace pellucida::testing {
namespace {

TEST(Program, QuitEndsWithStatusZeroAfterOneBlankLine) {
  TemporaryDirectory folder;
  const ProgramRun run = runProgram(folder, "quit\n");
  EXPECT_EQ(run.status, 0);
  ASSERT_GT(run.screen.size(), 6u);
  EXPECT_EQ(run.screen.substr(run.screen.size() - 6), "\r\n> \r\n");
  EXPECT_NE(run.screen.find("Conditional Logistic Regression"), std::string::npos);
}

TEST(Program, InputThatEndsEndsTheProgramAsQuitDoes) {
  TemporaryDirectory folder;
  const ProgramRun run = runProgram(folder, "FOO\nSWITCH ON");
  EXPECT_EQ(run.status, 0);
  const std::string tail = "\r\n>Error in command line.\r\n>The switch is ON.  Coefficients will be printed "
                           "at every iteration.\r\n> \r\n";
  ASSERT_GE(run.screen.size(), tail.size());
  EXPECT_EQ(run.screen.substr(run.screen.size() - tail.size()), tail);
}

// The program ends every line with CR LF itself. A system that turns each
// LF written into CR LF on the way (the text mode of a C library's
// streams) would put CR CR LF on the screen; one that drops the CR of a
// typed CR LF, or stops at a Ctrl+Z byte, would change what is read. Into
// a pipe and into a file alike, the bytes must arrive as they were written.
TEST(Program, ScreenBytesReachAPipeAndAFileAsWritten) {
  TemporaryDirectory folder;
  // Typed with both line ends; the last line has none.
  const std::string typed = "SWITCH ON\r\nFOO\nSWITCH OFF\r\nQUIT";
  const std::string tail = "\r\n>The switch is ON.  Coefficients will be printed at every iteration."
                           "\r\n>Error in command line."
                           "\r\n>The switch is OFF.  Coefficients will NOT be printed at every iteration."
                           "\r\n> \r\n";
  ChildSetup setup;
  setup.program = builtProgram("pellucida");
  setup.folder = folder.path();
  const ChildRun piped = runChild(setup, typed);
  setup.outputFile = folder.file("screen.txt");
  const ChildRun filed = runChild(setup, typed);
  const std::string inFile = folder.read("screen.txt");
  EXPECT_EQ(piped.exitCode, 0);
  EXPECT_EQ(filed.exitCode, 0);
  EXPECT_EQ(filed.out, "");
  for (const std::string& screen : {piped.out, inFile}) {
    ASSERT_GE(screen.size(), tail.size()) << screen;
    EXPECT_EQ(screen.substr(screen.size() - tail.size()), tail);
    // The banner and the notices end 27 lines, the commands 5; every line
    // end is one CR LF.
    const auto lineEnds = std::count(screen.begin(), screen.end(), '\n');
    EXPECT_EQ(lineEnds, 27 + 5);
    EXPECT_EQ(std::count(screen.begin(), screen.end(), '\r'), lineEnds);
    EXPECT_EQ(screen.find("\r\r"), std::string::npos);
  }
}

TEST(Program, ACtrlZFromAPipeIsAByteLikeAnyOther) {
  // Only a console takes Ctrl+Z as the end of what is typed; from a pipe it
  // is part of a line, here a word that is no command.
  TemporaryDirectory folder;
  const ProgramRun run = runProgram(folder, "\x1a\nSWITCH ON\n");
  const std::string tail = "\r\n>Error in command line.\r\n>The switch is ON.  Coefficients will be printed "
                           "at every iteration.\r\n> \r\n";
  ASSERT_GE(run.screen.size(), tail.size());
  EXPECT_EQ(run.screen.substr(run.screen.size() - tail.size()), tail);
}

}  // namespace
}  // namespace pellucida::testing
