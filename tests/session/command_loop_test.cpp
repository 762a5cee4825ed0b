// The command loop: recognition, the error exit and QUIT.
#include <gtest/gtest.h>

#include <string_view>

#include "support/screen_text.h"
#include "session/command_table.h"
#include "session/session_control.h"
#include "support/session_harness.h"

namespace pellucida::testing {
namespace {


// Only the first two letters count, so QUICK is QUIT while a lone Q or an empty word is no
// command. WE and TA are given classes by the reader but are no commands here.
TEST(CommandLoop, KeywordsAreRecognisedByTheirFirstTwoLetters) {
  struct Case {
    const char* word;
    CommandNumber number;
  };
  const Case cases[] = {
      {"QU", CommandNumber::Quit},        {"QUICK", CommandNumber::Quit},       {"MODEL", CommandNumber::Model},
      {"ES", CommandNumber::Estimate},    {"OUTPUT", CommandNumber::Output},    {"HELP", CommandNumber::Help},
      {"USE", CommandNumber::Use},        {"CONTROLS", CommandNumber::Controls}, {"LR", CommandNumber::LR},
      {"CASES", CommandNumber::Cases},    {"NAMES", CommandNumber::Names},      {"LEVEL", CommandNumber::Level},
      {"STRATUM", CommandNumber::Stratum}, {"SUBMIT", CommandNumber::Submit},   {"FILENAME", CommandNumber::Filename},
      {"TOL", CommandNumber::Tol},        {"SWITCH", CommandNumber::Switch},    {"MESSAGE", CommandNumber::Message},
      {"FOO", CommandNumber::None},       {"WE", CommandNumber::None},          {"TA", CommandNumber::None},
      {"Q", CommandNumber::None},         {"", CommandNumber::None},          {"PENALTY", CommandNumber::None},
      {"PE", CommandNumber::None},        {"DROP", CommandNumber::None},      {"DR", CommandNumber::None},
      {"EXACT", CommandNumber::None},     {"EX", CommandNumber::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recogniseCommand(c.word, false), c.number) << c.word;
    // The extended mode adds PENALTY, DROP and EXACT and changes nothing else.
    const std::string_view word(c.word);
    // The expected extended result comes from the prefix: PE, DR and EX turn into the three
    // extended commands, and every other word keeps its ordinary result.
    const CommandNumber extended = word.starts_with("PE")   ? CommandNumber::Penalty
                                   : word.starts_with("DR") ? CommandNumber::Drop
                                   : word.starts_with("EX") ? CommandNumber::Exact
                                                            : c.number;
    EXPECT_EQ(recogniseCommand(c.word, true), extended) << c.word;
  }
}

TEST(CommandLoop, QuitEndsTheProgramWithOneBlankLine) {
  // Whatever follows QU is dropped, QUIT NOW included. The HELP after QUIT is never read, so the
  // screen holds only the first prompt and QUIT's line.
  for (const char* quit : {"QU", "QUIT", "quick", "QUIT NOW"}) {
    SessionHarness harness({quit, "HELP"});
    EXPECT_EQ(harness.run(), 0);
    EXPECT_EQ(harness.screenAfterStartUp(), kFirstPrompt + kQuit) << quit;
  }
}

TEST(CommandLoop, UnknownCommandsAreRefusedAndThePromptFollows) {
  EXPECT_EQ(screenOf({"FOO BAR", "QUIT"}), kFirstPrompt + "Error in command line.\r\n>" + kQuit);
  // "Q NOW" is refused because a single Q is not the two letters QUIT needs.
  EXPECT_EQ(screenOf({"Q NOW", "QUIT"}), kFirstPrompt + "Error in command line.\r\n>" + kQuit);
  // WE and TA pass the reader and are refused by the loop.
  EXPECT_EQ(screenOf({"WEIGHT X", "TABLE", "QUIT"}),
            kFirstPrompt + "Error in command line.\r\n>Error in command line.\r\n>" + kQuit);
}

TEST(CommandLoop, QuitClosesAnOpenLineFirst) {
  // After a message the line is open: QUIT ends it before its blank line.
  SessionHarness harness({"FOO", "QUIT"});
  // The expected screen shows QUIT's line straight after the prompt that follows the error
  // message.
  harness.run();
  EXPECT_EQ(harness.screenAfterStartUp(), kFirstPrompt + "Error in command line.\r\n>" + kQuit);
}

}  // namespace
}  // namespace pellucida::testing
