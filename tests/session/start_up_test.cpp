// Start-up: the banner, the notices and the December greeting, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/session_harness.h"

namespace pellucida::testing {
namespace {

// Lines are joined with CRLF between them and none after the last. So {"", "", "x"} gives
// "\r\n\r\nx", and a final "" leaves the screen ending in CRLF.
std::string joinScreenLines(const std::vector<std::string>& lines) {
  std::string screen;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) screen += "\r\n";
    screen += lines[i];
  }
  return screen;
}

// `bar` fills the eight columns after "#####  " in the first banner row, either the mark or eight
// hashes.
std::vector<std::string> expectedStartUp(const std::string& bar) {
  // Four blanks plus 70 dashes, so 74 characters.
  const std::string rule = "    " + std::string(70, '-');
  // The four empty lines put four CRLFs before the first rule, and the final empty line ends the
  // screen with a CRLF after the limits.
  return {
      "", "", "", "", rule,
      "     #####  " + bar + " ##     ##     ##  ##  ##### #### #####    ##       ",
      "     ##  ## ##       ##     ##     ##  ## ##      ##  ##  ##  ####        ",
      "     ##  ## #####    ##     ##     ##  ## ##      ##  ##  ## ##  ## ",
      "     #####  ##       ##     ##     ##  ## ##      ##  ##  ## ###### ",
      "     ##     ##       ##     ##     ##  ## ##      ##  ##  ## ##  ##       ",
      "     ##     ######## ###### ######  ####   ##### #### #####  ##  ##     ",
      rule,
      "",
      std::string(23, ' ') + "Conditional Logistic Regression",
      std::string(32, ' ') + "Version  1.00",
      std::string(24, ' ') + "(c) 2026 PELLUCIDA developers",
      std::string(24, ' ') + "\"One of many BRAMBLEX(tm)...\"",
      "",
      "     Please acknowledge PELLUCIDA in any manuscript that makes use of its",
      "     calculations.  A suitable reference is the user's guide distributed,",
      "     with the program: PELLUCIDA, Conditional Logistic Regression. User's",
      "     Guide, Version 1.00, Dec. 2026.",
      "",
      "    Limitations:      20 predictor variables",
      std::string(19, ' ') + "  500 strata",
      std::string(19, ' ') + "   10 cases + controls per stratum",
      std::string(19, ' ') + " 6000 subjects * predictor variables",
      "",
  };
}

// Everything but the month, day and second stays as in ordinaryTime().
ClockReading at(int month, int day, int second) {
  ClockReading reading = ordinaryTime();
  reading.month = month;
  reading.day = day;
  reading.second = second;
  return reading;
}

TEST(StartUp, BannerShowsTheMarkOnlyAtThreeSeconds) {
  struct Case {
    int second;
    const char* bar;
  };
  // Each second that shows the mark has its neighbours tested, such as 2 and 4 around 3 and 47
  // around 48, to pin the exact seconds.
  const Case cases[] = {{3, "BRAMBLEX"}, {29, "BRAMBLEX"}, {48, "BRAMBLEX"}, {2, "########"},
                        {4, "########"},  {30, "########"}, {47, "########"}};
  for (const Case& c : cases) {
    // A date in March keeps the December greeting off the screen.
    EXPECT_EQ(startUpScreen(at(3, 14, c.second)), joinScreenLines(expectedStartUp(c.bar))) << "second " << c.second;
  }
}

TEST(StartUp, BannerRowsHaveTheirFixedWidths) {
  const std::vector<std::string> lines = expectedStartUp("########");
  // The rows run rule, six banner rows, rule. For example the rule gives 74 - 4 = 70.
  const std::size_t widths[] = {70, 68, 70, 64, 64, 70, 68, 70};
  for (std::size_t row = 0; row < 8; ++row) {
    // Each row stands after 5X, of which the screen consumes one blank.
    EXPECT_EQ(lines.at(4 + row).size() - 4, widths[row]) << "row " << row;
  }
  EXPECT_EQ(lines.at(15).size() - 24, 29u);
  EXPECT_EQ(lines.at(19).size() - 5, 68u);
  EXPECT_EQ(lines.at(20).size() - 5, 68u);
  EXPECT_EQ(lines.at(21).size() - 5, 31u);
}

TEST(StartUp, ChristmasGreetingOnlyOnTheTwentyFifthOfDecember) {
  // The greeting adds a blank line, "Merry Christmas" and another blank after the final empty
  // line. Second 4 keeps the banner in hashes.
  std::vector<std::string> christmas = expectedStartUp("########");
  christmas.push_back("");
  christmas.push_back("Merry Christmas");
  christmas.push_back("");
  EXPECT_EQ(startUpScreen(at(12, 25, 4)), joinScreenLines(christmas));
  // The day before, the day after, and the 25th of another month all give the plain start-up.
  for (const ClockReading& other : {at(12, 24, 4), at(12, 26, 4), at(1, 25, 4)}) {
    EXPECT_EQ(startUpScreen(other), joinScreenLines(expectedStartUp("########")));
  }
}

TEST(StartUp, FirstPromptFollowsTheNotices) {
  SessionHarness harness({});
  EXPECT_EQ(harness.run(), 0);
  // The keyboard ends at once: the program ends as QUIT does.
  EXPECT_EQ(harness.screenAfterStartUp(), "\r\n> \r\n");
}

}  // namespace
}  // namespace pellucida::testing
