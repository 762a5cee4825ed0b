/*
 * Checks the rules a data file applies to variable names: a base of up to eight letters, digits or
 * underscores that begins with a letter, in either case, then either a subscript of 0 to 99 in
 * parentheses with no leading zero or a trailing $, but not both. It also checks that
 * checkVariableName, which reports the base length separately, agrees with isLegalVariableName,
 * and that alignVariableName pads a name so its base ends in column eight of twelve.
 */
#include "datafile/variable_name.h"

#include <gtest/gtest.h>

#include <string>

namespace pellucida {
namespace {

TEST(VariableName, WhatADataFileMayCallAVariable) {
  struct Case {
    const char* typed;
    bool legal;
  };
  const Case kCases[] = {
      {"AGE", true},         {"age", true},          {"A", true},           {"A_1", true},
      {"ABCDEFGH", true},    {"ABCDEFGHI", false},   {"X(0)", true},        {"X(99)", true},
      {"ABCDEFGH(99)", true}, {"X(05)", false},      {"X(100)", false},     {"X()", false},
      {"NAME$", true},       {"name$", true},        {"ABCDEFGH$", true},   {"ABCDEFGHI$", false},
      {"X(3)$", false},      {"$", false},           {"A$B", false},        {"", false},
      {"9AB", false},        {"_A", false},          {"A B", false},        {"A-B", false},
      {"\xc3\x89", false},   {"ABCDEFGHIJKLM", false},
  };
  // The name is printed in quotes so that a failure on the empty name still shows up readably.
  for (const Case& c : kCases) EXPECT_EQ(isLegalVariableName(c.typed), c.legal) << '"' << c.typed << '"';
}

TEST(VariableName, TheCharactersOfABaseName) {
  for (const char c : std::string("AZ09_")) EXPECT_TRUE(isNameCharacter(c)) << c;
  for (const char c : std::string("az$() -.@[`{\xc9")) EXPECT_FALSE(isNameCharacter(c)) << c;
}

TEST(VariableName, CommandsAndDataFilesAgreeOnNamesWithoutTheCharacterMark) {
  // The command reader upper-cases first and limits the base itself; past
  // that, a name it accepts is one a data file may hold, and the other way round.
  const char* kWords[] = {"AGE", "X(0)", "X(12)", "AB(12)", "ABCDEFGH", "ABCDEFGH(9)", "ABCDEFGHI",
                          "X(05)", "X(100)", "X1)",  "X()",    "1A",       "_A",          "A.B",
                          "AB(3",  "(1)",    "X(A)"};
  for (const char* word : kWords) {
    const NameCheck check = checkVariableName(word);
    // The eight-character limit on the base is applied here, so the two checks may differ only
    // through it.
    EXPECT_EQ(check.legal && check.baseLength <= 8, isLegalVariableName(word)) << word;
  }
}

TEST(VariableName, TheBaseEndsInColumnEight) {
  // AGE gets five spaces before it and four after: 5 + 3 = 8, and 8 + 4 = 12.
  EXPECT_EQ(nameText(alignVariableName("AGE", 3)), "     AGE    ");
  EXPECT_EQ(nameText(alignVariableName("X(12)", 1)), "       X(12)");
  EXPECT_EQ(nameText(alignVariableName("ABCDEFGH(9)", 8)), "ABCDEFGH(9) ");
}

}  // namespace
}  // namespace pellucida
