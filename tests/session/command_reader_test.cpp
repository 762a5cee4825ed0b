// The command reader: joining, compaction, classes, limits and messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/command_reader.h"
#include "support/session_harness.h"

namespace pellucida::testing {
namespace {

std::string word(const Session& session, int w) { return std::string(wordText(session.commandLine.word(w))); }

std::string operators(const Session& session) {
  const auto& slots = session.commandLine.operators;
  std::string text(slots.begin(), slots.end());
  return text.substr(0, text.find(' '));
}

// Reads one command from the typed lines, without start-up.
struct ReadOne {
  explicit ReadOne(std::vector<std::optional<std::string>> typed) : harness(std::move(typed)) {
    accepted = readCommand(harness.session());
  }
  Session& session() { return harness.session(); }
  const std::string& screen() const { return harness.screen(); }
  SessionHarness harness;
  bool accepted = false;
};

TEST(CommandReader, SplitsAModelIntoWordsInTheNameLayout) {
  ReadOne read({"MODEL  resp=constant+age+sex"});
  ASSERT_TRUE(read.accepted);
  EXPECT_EQ(read.session().commandLine.wordCount, 5);
  EXPECT_EQ(word(read.session(), 1), "MO          ");
  EXPECT_EQ(word(read.session(), 2), "    RESP    ");
  EXPECT_EQ(word(read.session(), 3), "CONSTANT    ");
  EXPECT_EQ(word(read.session(), 4), "     AGE    ");
  EXPECT_EQ(word(read.session(), 5), "     SEX    ");
  EXPECT_EQ(word(read.session(), 6), "            ");
  EXPECT_EQ(operators(read.session()), "++");
  EXPECT_EQ(read.screen(), ">");
}

// Under --extended EXACT's line is split into names, its third word one of
// them; where each '*' stands tells a product from two terms.
TEST(CommandReader, ExactSplitsIntoNamesUnderTheExtendedLimits) {
  SessionHarness harness({"exact age smoke*alc +x(2)"}, ordinaryTime(), extendedLimits(1ULL << 30));
  ASSERT_TRUE(readCommand(harness.session()));
  const CommandLine& line = harness.session().commandLine;
  EXPECT_EQ(line.wordCount, 5);
  EXPECT_EQ(word(harness.session(), 1), "EX          ");
  EXPECT_EQ(word(harness.session(), 2), "     AGE    ");
  EXPECT_EQ(word(harness.session(), 3), "   SMOKE    ");
  EXPECT_EQ(word(harness.session(), 4), "     ALC    ");
  EXPECT_EQ(word(harness.session(), 5), "       X(2) ");
  EXPECT_EQ(operators(harness.session()), "*+");
  const std::vector<int> before = {line.operatorsBeforeWord(1), line.operatorsBeforeWord(2), line.operatorsBeforeWord(3),
                                   line.operatorsBeforeWord(4), line.operatorsBeforeWord(5)};
  EXPECT_EQ(before, std::vector<int>({0, 0, 0, 1, 2}));
}

TEST(CommandReader, SubscriptedNamesEndTheirBaseInColumnEight) {
  ReadOne read({"stratum x(12) ab(3) abcdefgh(12)"});
  ASSERT_TRUE(read.accepted);
  EXPECT_EQ(word(read.session(), 2), "       X(12)");
  EXPECT_EQ(word(read.session(), 3), "AB(3)       ");  // word 3 stands from column 1
  EXPECT_EQ(word(read.session(), 4), "ABCDEFGH(12)");
}

TEST(CommandReader, JoinsLinesEndingInACommaAndSkipsBlankLines) {
  ReadOne read({"model y = constant + x1 +,", "", "   ", "x2"});
  ASSERT_TRUE(read.accepted);
  EXPECT_EQ(read.session().commandLine.wordCount, 5);
  EXPECT_EQ(word(read.session(), 5), "      X2    ");
  EXPECT_EQ(operators(read.session()), "++");
  // One prompt for each physical line read, blank ones included; the typed
  // Enter, not the program, moves the screen to the next line.
  EXPECT_EQ(read.screen(), ">>>>");
}

TEST(CommandReader, ACommaInsideALineIsAnOrdinaryCharacter) {
  ReadOne read({"LEVEL 90,5"});
  ASSERT_TRUE(read.accepted);
  EXPECT_EQ(read.session().commandLine.argumentText(), "90,5");
}

TEST(CommandReader, ArgumentsOfTheArgumentClass) {
  struct Case {
    const char* typed;
    const char* argument;
  };
  const Case cases[] = {
      {"OUTPUT", "*"},           {"OUTPUT  @", "@"},         {"USE my  data", "MY DATA"},
      {"TOL 1E+5", "1E 5"},      {"level 90", "90"},         {"submit  run", "RUN"},
      {"use\tdata", "*error*"},  {"U", "*error*"},
  };
  for (const Case& c : cases) {
    ReadOne read({c.typed});
    if (std::string(c.argument) == "*error*") {
      EXPECT_EQ(read.screen(), ">Error in command line.\r\n>") << c.typed;
      continue;
    }
    ASSERT_TRUE(read.accepted) << c.typed;
    EXPECT_EQ(read.session().commandLine.argumentText(), c.argument) << c.typed;
  }
}

TEST(CommandReader, LevelAndTolSeeExactlyTheirNumberInTenColumns) {
  ReadOne read({"LEVEL 90"});
  ASSERT_TRUE(read.accepted);
  EXPECT_EQ(std::string(read.session().commandLine.argument.data(), 11), "90         ");
  ReadOne tol({"TOL 1E+5"});
  EXPECT_EQ(std::string(tol.session().commandLine.argument.data(), 10), "1E 5      ");
  EXPECT_EQ(operators(tol.session()), "+");
}

TEST(CommandReader, ClassesDecideWhatIsKept) {
  ReadOne quitNow({"QUIT NOW"});
  ASSERT_TRUE(quitNow.accepted);
  EXPECT_EQ(word(quitNow.session(), 1), "QU          ");

  // A single letter is an argument-class line without an argument.
  ReadOne q({"Q", "QU"});
  ASSERT_TRUE(q.accepted);
  EXPECT_EQ(q.screen(), ">Error in command line.\r\n>");
  EXPECT_EQ(word(q.session(), 1), "QU          ");

  // An equals sign alone compacts to nothing.
  ReadOne equals({"=", "HELP"});
  EXPECT_EQ(equals.screen(), ">Error in command line.\r\n>");
}

// Every prefix is split by its class: names after a variable-list prefix
// are checked, a no-argument line keeps its command word alone, any other
// line needs the text after its command word and keeps it (OUTPUT alone
// means OUTPUT *). WE and TA name no command but have classes of their own.
TEST(CommandReader, EachPrefixIsSplitByItsClass) {
  enum class Split { Names, WordOnly, Argument };
  struct Case {
    const char* prefix;
    Split split;
  };
  const Case kCases[] = {
      {"MO", Split::Names},    {"ST", Split::Names},    {"WE", Split::Names},    {"QU", Split::WordOnly},
      {"ES", Split::WordOnly}, {"HE", Split::WordOnly}, {"CO", Split::WordOnly}, {"LR", Split::WordOnly},
      {"TA", Split::WordOnly}, {"NA", Split::WordOnly}, {"FI", Split::WordOnly}, {"ME", Split::WordOnly},
      {"CA", Split::WordOnly}, {"OU", Split::Argument}, {"US", Split::Argument}, {"LE", Split::Argument},
      {"SU", Split::Argument}, {"TO", Split::Argument}, {"SW", Split::Argument}, {"ZZ", Split::Argument},
      // EXACT is a command of --extended alone.
      {"EX", Split::Argument},
  };
  const std::string illegalName = ">Illegal label for variable  1:  9A          \r\n>";
  const std::string noArgument = ">Error in command line.\r\n>";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.prefix);
    const std::string prefix = c.prefix;
    const std::string commandWord = prefix + std::string(10, ' ');
    ReadOne withWord({prefix + "XY 9A", "HELP"});
    ReadOne alone({prefix + "XY", "HELP"});
    ASSERT_TRUE(withWord.accepted && alone.accepted);
    switch (c.split) {
      case Split::Names:
        EXPECT_EQ(withWord.screen(), illegalName);
        EXPECT_EQ(alone.screen(), ">");
        EXPECT_EQ(word(alone.session(), 1), commandWord);
        break;
      case Split::WordOnly:
        EXPECT_EQ(withWord.screen(), ">");
        EXPECT_EQ(word(withWord.session(), 1), commandWord);
        EXPECT_EQ(word(withWord.session(), 2), std::string(12, ' '));
        EXPECT_EQ(alone.screen(), ">");
        break;
      case Split::Argument:
        EXPECT_EQ(withWord.screen(), ">");
        EXPECT_EQ(word(withWord.session(), 1), commandWord);
        EXPECT_EQ(withWord.session().commandLine.argumentText(), "9A");
        EXPECT_EQ(alone.screen(), prefix == "OU" ? ">" : noArgument);
        break;
    }
  }
}

struct LimitCase {
  std::string name;
  std::vector<std::optional<std::string>> typed;
  std::string screen;  // what the reader writes, prompts included
};

std::vector<std::optional<std::string>> longCommand(int length) {
  // Continuation lines of 80 characters, each ending in the comma that joins it.
  std::vector<std::optional<std::string>> lines;
  std::string first = "HE" + std::string(77, 'X') + ",";
  lines.push_back(first);
  int joined = 80;
  while (length - joined > 80) {
    lines.push_back(std::string(79, 'X') + ",");
    joined += 80;
  }
  lines.push_back(std::string(static_cast<std::size_t>(length - joined), 'X'));
  lines.push_back("HELP");
  return lines;
}

// A STRATUM command of `count` words on two physical lines, and HELP.
std::vector<std::optional<std::string>> words(int count) {
  std::string first = "STRATUM";
  std::string second;
  for (int i = 1; i < count; ++i) (i < 30 ? first : second) += " A";
  return {first + ",", second, "HELP"};
}

std::string prompts(int count) {
  return std::string(static_cast<std::size_t>(count), '>');
}

TEST(CommandReader, LimitsAtTheirEdges) {
  const std::string tooMany = "Too many variable names in MODEL statement.\r\nThere is a limit of 42.";
  const std::vector<LimitCase> cases = {
      {"801 characters", longCommand(801), prompts(11)},
      {"802 characters", longCommand(802), prompts(11) + "Command line is too long.\r\n>"},
      {"42 operators", {"TOL 1" + std::string(42, '+'), "HELP"}, ">"},
      {"43 operators", {"TOL 1" + std::string(43, '+'), "HELP"}, ">" + tooMany + "\r\n>"},
      {"12-character name", {"STRATUM ABCDEFGH(12)"}, ">"},
      {"13-character name", {"STRATUM ABCDEFGHIJ_12", "HELP"}, ">Label for variable  1 is too long.\r\n>"},
      {"13-character command word", {"MODELABCDEFGH X", "HELP"}, ">Label for variable  0 is too long.\r\n>"},
      {"46 words", words(46), prompts(2)},
      {"47 words", words(47), prompts(2) + "Command contains too many words.\r\nThere is a limit of 46.\r\n>"},
      {"illegal name", {"STRATUM 9AB", "HELP"}, ">Illegal label for variable  1:  9AB         \r\n>"},
      {"dollar name", {"MODEL Y = CONSTANT + NAME$", "HELP"}, ">Illegal label for variable  3:  NAME$       \r\n>"},
  };
  for (const LimitCase& c : cases) {
    ReadOne read(c.typed);
    EXPECT_TRUE(read.accepted) << c.name;
    EXPECT_EQ(read.screen(), c.screen) << c.name;
  }
}

// A line once lost what stood after column 80 without a word, and the
// command was obeyed without its end; now it is refused, and only blanks
// may follow column 80.
TEST(CommandReader, APhysicalLineHoldsEightyCharacters) {
  const std::string name(76, 'A');
  struct Case {
    const char* what;
    std::vector<std::optional<std::string>> typed;
    std::string screen;
    std::string argument;  // of the accepted command
  };
  const std::vector<Case> cases = {
      {"80 characters", {"USE " + name}, ">", name},
      {"80 characters and blanks", {"USE " + name + std::string(300, ' ')}, ">", name},
      {"81 characters", {"USE " + name + "B", "USE X"}, ">Command line is too long.\r\n>", "X"},
      {"a blank, then a character after column 80", {"USE " + name + " B", "USE X"},
       ">Command line is too long.\r\n>", "X"},
      // Appended: for "B" + a temporary string GCC 12 at -O3 reports a false
      // overlap inside the standard library.
      {"a continuation line of 81", {"USE A,", std::string("B").append(79, ' ').append("C"), "USE X"},
       ">>Command line is too long.\r\n>", "X"},
  };
  for (const Case& c : cases) {
    ReadOne read(c.typed);
    ASSERT_TRUE(read.accepted) << c.what;
    EXPECT_EQ(read.screen(), c.screen) << c.what;
    EXPECT_EQ(read.session().commandLine.argumentText(), c.argument) << c.what;
  }
}

// In a batch the refusal ends the batch, like every other of the reader's.
TEST(CommandReader, ALineTooLongEndsABatch) {
  const std::string model = "MODEL D = CONSTANT + GALL + HYP + EST + NON + AGE + CEST + DUR + DURATION + AGE3 + OB";
  ASSERT_EQ(model.size(), 85u);
  SessionHarness harness({"SUBMIT RUN", "QUIT"});
  harness.directory().write("RUN.CMD", model + "\r\nSWITCH ON\r\n");
  harness.run();
  EXPECT_EQ(harness.screenAfterStartUp(), "\r\n>Command line is too long.\r\n> \r\n");
  EXPECT_FALSE(harness.session().printIterations);
}

TEST(CommandReader, EndOfInputAtATerminalPromptsAgain) {
  ReadOne read({std::nullopt, "HELP"});
  ASSERT_TRUE(read.accepted);
  EXPECT_EQ(read.screen(), ">>");
}

TEST(CommandReader, KeyboardThatEndsForGoodEndsReading) {
  ReadOne read({});
  EXPECT_FALSE(read.accepted);
}

TEST(CheckVariableName, LegalNamesAndTheirBaseLength) {
  struct Case {
    const char* word;
    bool legal;
    int baseLength;
  };
  const Case cases[] = {
      {"AGE", true, 3},      {"A_1", true, 3},     {"X(0)", true, 1},    {"X(9)", true, 1},
      {"X(10)", true, 1},    {"X(99)", true, 1},   {"AB(12)", true, 2},  {"X(05)", false, 0},
      {"X(100)", false, 0},  {"X1)", false, 0},    {"X()", false, 0},    {"1A", false, 0},
      {"_A", false, 0},      {"A$", false, 0},     {"AB(3", false, 0},   {"A-B", false, 0},
      {"(1)", false, 0},     {"X(A)", false, 0},   {"ABCDEFGHI", true, 9},
  };
  for (const Case& c : cases) {
    const NameCheck check = checkVariableName(c.word);
    EXPECT_EQ(check.legal, c.legal) << c.word;
    if (c.legal) {
      EXPECT_EQ(check.baseLength, c.baseLength) << c.word;
    }
  }
}

TEST(CheckVariableName, UpperCasingTouchesOnlyLetters) {
  EXPECT_EQ(upperCaseChar('a'), 'A');
  EXPECT_EQ(upperCaseChar('z'), 'Z');
  EXPECT_EQ(upperCaseChar('1'), '1');
  EXPECT_EQ(upperCaseChar('\xe9'), '\xe9');
}

}  // namespace
}  // namespace pellucida::testing
