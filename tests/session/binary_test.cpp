// The built program, run through pipes: the wiring of the real devices.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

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

}  // namespace
}  // namespace pellucida::testing
