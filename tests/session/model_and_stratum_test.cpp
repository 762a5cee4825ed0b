// MODEL and STRATUM: names, operators, product terms and their refusals.
#include <gtest/gtest.h>

#include "support/screen_text.h"
#include "session/variable_lookup.h"
#include "support/session_harness.h"
#include "support/sys_fixture.h"

namespace pellucida::testing {
namespace {

// Seven variables and one record: A stands at positions 2 and 7, so a lookup of A shows which of
// two equal names is found, and S stands at 6 for the STRATUM tests.
const std::string kData = sysFile({"Y", "A", "B", "C", "D", "S", "A"}, {{1, 2, 3, 4, 5, 6, 7}});

// Everything happens in the constructor: DATA.SYS must be written before run(), because USE DATA
// is always the first line read.
struct ModelRun {
  explicit ModelRun(std::vector<std::optional<std::string>> typed, std::string data = kData)
      : harness(withUse(std::move(typed))) {
    harness.directory().write("DATA.SYS", data);
    harness.run();
  }
  // The USE line goes to the front, so every typed command in a case sees an active file.
  static std::vector<std::optional<std::string>> withUse(std::vector<std::optional<std::string>> typed) {
    typed.insert(typed.begin(), "USE DATA");
    return typed;
  }
  // What the commands after USE printed.
  std::string screen() const {
    const std::string all = harness.screenAfterStartUp();
    // The search starts at index 3, so a "\r\n>" in the first three characters is passed over; the
    // text returned starts after the prompt for the first command after USE, so a silent command
    // leaves just ">" before QUIT's output.
    const std::size_t listed = all.find("\r\n>", 3);
    return all.substr(listed + 3);
  }
  const ModelSpec& model() { return harness.session().model; }
  SessionHarness harness;
};

// joins(k) is true where name k is multiplied by the next one; for "A + B*C + D" the flags are
// {false, true, false, false}.
std::vector<bool> joins(const ModelSpec& model) {
  std::vector<bool> flags;
  for (int k = 1; k <= model.nameCount; ++k) flags.push_back(model.joins(k));
  return flags;
}

// termVariable(k) gives the file position of the k-th name, so "Y" as a term gives 1.
std::vector<int> positions(const ModelSpec& model) {
  std::vector<int> list;
  for (int k = 1; k <= model.nameCount; ++k) list.push_back(model.termVariable(k));
  return list;
}

TEST(Model, AcceptedModelsAndTheirTerms) {
  struct Case {
    const char* typed;
    std::vector<int> positions;
    std::vector<bool> joins;
    int terms;
  };
  // termCount is the number of names minus the true join flags: "a*b*c" gives 3 - 2 = 1 term. The
  // "MODEL + * Y = CONSTANT A B + C" case shows the operators taken in the order typed, wherever
  // they stand, and the second case shows that "=" may be left out.
  const Case cases[] = {
      {"MODEL Y = CONSTANT", {}, {}, 0},
      {"MODEL Y CONSTANT + A", {2}, {false}, 1},
      {"MODEL Y = CONSTANT + A + B*C + D", {2, 3, 4, 5}, {false, true, false, false}, 3},
      {"MODEL Y = CONSTANT + A * B + C", {2, 3, 4}, {true, false, false}, 2},
      {"MODEL + * Y = CONSTANT A B + C", {2, 3, 4}, {true, false, false}, 2},
      {"model y = constant + a*b*c", {2, 3, 4}, {true, true, false}, 1},
      {"MODEL Y = CONSTANT + Y + S", {1, 6}, {false, false}, 2},
      {"MODEL Y = CONSTANT + A + A", {2, 2}, {false, false}, 2},
  };
  for (const Case& c : cases) {
    ModelRun run({c.typed, "QUIT"});
    EXPECT_EQ(run.screen(), ">" + kQuit) << c.typed;
    EXPECT_TRUE(run.harness.session().modelSpecified) << c.typed;
    EXPECT_EQ(run.model().responseVariable, 1) << c.typed;
    EXPECT_EQ(positions(run.model()), c.positions) << c.typed;
    EXPECT_EQ(joins(run.model()), c.joins) << c.typed;
    EXPECT_EQ(run.model().termCount, c.terms) << c.typed;
  }
}

TEST(Model, RefusedModels) {
  const std::string tooMany = "Too many terms in the model.\r\nA maximum of 20 is permitted.";
  std::string twentyOne = "MODEL Y=CONSTANT";
  // Twenty-one names with no product make 21 terms, one over the limit.
  for (int i = 0; i < 21; ++i) twentyOne += "+A";
  struct Case {
    std::string typed;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"MODEL Y = CONSTANT +", "Error in command line."},
      {"MODEL Y = CONSTANT + A B", "Error in command line."},
      {"MODEL Y = CONSTANT * A", "Error in command line."},
      {"MODEL Y = X + CONSTANT", "CONSTANT must be the first term in the model."},
      {"MODEL Y", "CONSTANT must be the first term in the model."},
      {"MODEL", "CONSTANT must be the first term in the model."},
      {twentyOne, tooMany},
  };
  for (const Case& c : cases) {
    // A valid model comes first, so modelSpecified being false shows that a refused MODEL also
    // removes the earlier model.
    ModelRun run({"MODEL Y = CONSTANT + A", c.typed, "QUIT"});
    EXPECT_EQ(run.screen(), ">" + c.message + "\r\n>" + kQuit) << c.typed;
    EXPECT_FALSE(run.harness.session().modelSpecified) << c.typed;
  }
  // Twenty-one names, two of them multiplied, make twenty terms.
  std::string twenty = "MODEL Y=CONSTANT+A*A";
  for (int i = 0; i < 19; ++i) twenty += "+A";
  ModelRun accepted({twenty, "QUIT"});
  EXPECT_TRUE(accepted.harness.session().modelSpecified);
  EXPECT_EQ(accepted.model().termCount, 20);
}

TEST(Model, TooManyTermsPrintsTwoLinesWithTheLimit) {
  std::string twentyOne = "MODEL Y=CONSTANT";
  for (int i = 0; i < 21; ++i) twentyOne += "+A";
  ModelRun run({twentyOne, "QUIT"});
  EXPECT_EQ(run.screen(), "Too many terms in the model.\r\nA maximum of 20 is permitted.\r\n>" + kQuit);
}

TEST(Model, AnUnknownNameIsReportedOnceAndLeavesNoModel) {
  // Only NOPE is reported, not ALSO, and ESTIMATE then finds no model.
  ModelRun run({"MODEL Y = CONSTANT + A + NOPE + ALSO", "ESTIMATE", "QUIT"});
  EXPECT_EQ(run.screen(), "The name     NOPE     does not appear in the list of variables.\r\n>"
                          "No model has been specified.\r\n>" +
                              kQuit);
  ModelRun response({"MODEL AGE = CONSTANT + A", "QUIT"});
  // AGE is printed with one more leading blank than NOPE, so the name appears in its laid-out
  // field, not as typed.
  EXPECT_EQ(response.screen(), "The name      AGE     does not appear in the list of variables.\r\n>" + kQuit);
}

TEST(Model, AnUnknownNameEndsNoBatch) {
  SessionHarness harness({"USE DATA", "SUBMIT RUN", "QUIT"});
  harness.directory().write("DATA.SYS", kData);
  // Each unknown name is reported, yet SWITCH ON still runs, so neither refusal stops the
  // submitted file.
  harness.directory().write("RUN.CMD", "MODEL Y = CONSTANT + NOPE\nSTRATUM NOPE\nSWITCH ON\n");
  harness.run();
  const std::string screen = harness.screenAfterStartUp();
  EXPECT_NE(screen.find(">The name     NOPE     does not appear in the list of variables.\r\n"
                        "The name     NOPE     does not appear in the list of variables.\r\n"
                        "The switch is ON."),
            std::string::npos);
}

TEST(Model, OperatorsOfEarlierCommandsDoNotCount) {
  // The "+" of LEVEL must not reach the next MODEL, or its operators would no longer pair with its
  // names.
  ModelRun run({"LEVEL +95", "MODEL Y = CONSTANT + A", "QUIT"});
  EXPECT_TRUE(run.harness.session().modelSpecified);
  EXPECT_EQ(run.harness.session().confidenceLevel, 95.0);
}

TEST(Model, NeedsAnActiveFile) {
  SessionHarness harness({"MODEL Y = CONSTANT + A", "STRATUM S", "QUIT"});
  harness.run();
  EXPECT_EQ(harness.screenAfterStartUp(),
            kFirstPrompt + "There is no active file.\r\n>There is no active file.\r\n>" + kQuit);
}

TEST(Stratum, SetClearAndUnknown) {
  // The name after S is ignored; S is found at position 6.
  ModelRun set({"STRATUM S B", "QUIT"});
  EXPECT_TRUE(set.harness.session().stratumSet);
  EXPECT_EQ(set.harness.session().stratumVariable, 6);
  // A STRATUM with no name clears the setting and puts the position back to 0.
  ModelRun cleared({"STRATUM S", "STRATUM", "QUIT"});
  EXPECT_FALSE(cleared.harness.session().stratumSet);
  EXPECT_EQ(cleared.harness.session().stratumVariable, 0);
  // An unknown name clears a stratum set before, as well as printing the message.
  ModelRun unknown({"STRATUM S", "STRATUM NOPE", "QUIT"});
  EXPECT_FALSE(unknown.harness.session().stratumSet);
  EXPECT_EQ(unknown.screen(), ">The name     NOPE     does not appear in the list of variables.\r\n>" + kQuit);
}

TEST(Lookup, TwelveCharacterComparisonAndTheFirstOfTwoEqualNames) {
  SessionHarness harness({"USE DATA"});
  harness.directory().write("DATA.SYS", sysFile({"Y", "AGE", "X(2)", "NAME$", "A"}, {}));
  harness.run();
  Session& session = harness.session();
  CommandWord word;
  // The lambda copies the laid-out name over the start of the shared word and returns a copy, so
  // each call overwrites the one before.
  const auto typed = [&word](const std::string& text) {
    const VariableName name = layoutName(text);
    std::copy(name.begin(), name.end(), word.begin());
    return word;
  };
  EXPECT_EQ(lookupVariable(session, typed("AGE")), 2);
  EXPECT_EQ(lookupVariable(session, typed("X(2)")), 3);
  EXPECT_EQ(lookupVariable(session, typed("NAME$")), 4);  // only a typed name can never hold '$'
  // NAME does not match NAME$: the names are compared in full.
  EXPECT_EQ(lookupVariable(session, typed("NAME")), 0);
  word.fill(' ');
  // The same letters placed at column 1 miss, because the comparison takes the whole
  // twelve-character field, blanks included.
  std::copy_n("AGE", 3, word.begin());  // from column 1: not the directory's layout
  EXPECT_EQ(lookupVariable(session, word), 0);
  EXPECT_TRUE(namesEqual("     AGE    ", "     AGE    "));
  // The comparison is case-sensitive.
  EXPECT_FALSE(namesEqual("     AGE    ", "     age    "));

  ModelRun duplicate({"MODEL Y = CONSTANT + A", "QUIT"});
  EXPECT_EQ(duplicate.model().termVariable(1), 2);  // A stands at 2 and at 7
}

}  // namespace
}  // namespace pellucida::testing
