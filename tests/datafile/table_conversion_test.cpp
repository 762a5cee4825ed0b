// The choices a conversion takes from its user (names, coded texts, matched
// sets) and the problems it reports, all at once, on CSV input.
#include "datafile/table_conversion.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "datafile/csv_conversion.h"
#include "datafile/record_file.h"
#include "support/sys_fixture.h"

namespace pellucida {
namespace {

using testing::sysCommentLines;

struct Place {
  int line;
  int column;
  const char* message;
};

// Formats every problem as "line:column message", one per line. The assertions append it so that a
// failure shows the whole report, not just the mismatched entry.
std::string listed(const std::vector<ConversionError>& problems) {
  std::string text;
  for (const ConversionError& problem : problems) {
    text += std::to_string(problem.line) + ":" + std::to_string(problem.column) + " " + problem.message + "\n";
  }
  return text;
}

// One run's outcome: whether the conversion succeeded, the bytes written to the sink, and the
// report of problems, warnings, notes, name changes and legend.
struct Converted {
  bool ok = false;
  std::string sys;
  ConversionReport report;
};

// The sink's text is kept even when the conversion fails. This is what lets a test check that a
// failed run wrote nothing at all.
Converted convert(const std::string& csv, const ConversionOptions& options) {
  Converted result;
  StringByteSink out;
  result.ok = convertCsvToSys(csv, options, out, result.report);
  result.sys = out.text();
  return result;
}

// The converted file as CSV again, names and values as stored.
std::string readBack(const std::string& sys) {
  // Reads the bytes back through the record-file reader and converts them to CSV, so each test
  // compares plain text rather than binary layout. EXPECT_TRUE is used here, not ASSERT_TRUE,
  // because gtest's fatal assertions need a function returning void. On failure the test goes on
  // and compares whatever the sink holds.
  UnformattedRecordFile file(std::make_unique<MemoryByteSource>(sys));
  StringByteSink csv;
  std::string reason;
  EXPECT_TRUE(convertSysToCsv(file, csv, reason)) << reason;
  return csv.text();
}

// The count is asserted first, so the loop below never indexes past the end of the report.
// Problems must match in the order given, which is the file's order, by line and then column.
// Every problem must also carry a non-empty hint.
void expectProblems(const ConversionReport& report, const std::vector<Place>& expected, const std::string& label) {
  ASSERT_EQ(report.problems.size(), expected.size()) << label << "\n" << listed(report.problems);
  for (std::size_t k = 0; k < expected.size(); ++k) {
    const ConversionError& problem = report.problems[k];
    EXPECT_EQ(problem.line, expected[k].line) << label << " problem " << k;
    EXPECT_EQ(problem.column, expected[k].column) << label << " problem " << k;
    EXPECT_EQ(problem.message, expected[k].message) << label << " problem " << k;
    EXPECT_FALSE(problem.hint.empty()) << label << " problem " << k;
  }
}

TEST(TableConversion, EveryProblemOfABadFileInOneRun) {
  const std::string csv =
      "id,age,education,2nd,age,case,set,note$\n"  // line 1
      "1,34,low,1,5,1,1,fine\n"                     // line 2
      "2,x4,high,2,6,0,1,a text too long\n"         // line 3
      "3,40,low,3,7,2,1,ok\n"                       // line 4
      "4,41,,4,8,,2,ok\n"                           // line 5
      "5,42,high,5\n"                               // line 6
      "6,43,low,6,9,1,,ok\n";                       // line 7
  ConversionOptions options;
  options.matchedSet = "set";
  options.caseVariable = "case";
  const Converted converted = convert(csv, options);
  EXPECT_FALSE(converted.ok);
  // A run with any problem writes nothing to the sink: the output is all or nothing.
  EXPECT_EQ(converted.sys, "");
  expectProblems(converted.report,
                 {
                     {1, 3, "\"education\" is not a legal variable name"},
                     {1, 4, "\"2nd\" is not a legal variable name"},
                     {1, 5, "\"AGE\" is already the name of column 2"},
                     {2, 3, "column \"education\" holds texts, such as \"low\", not numbers"},
                     {3, 2, "\"x4\" is not a number"},
                     {3, 8, "the text \"a text too long\" is longer than 12 characters"},
                     {4, 6, "\"case\" is \"2\", a third value: the cases have \"1\" and the controls \"0\""},
                     {5, 6, "the case status is missing"},
                     {6, 5, "the row has 4 values; the header names 8 variables"},
                     {7, 7, "the matched set is missing"},
                 },
                 "bad file");
}

// Checks mistakes in the options against a small valid file: unknown columns, a case value no row
// has, and bad renames. A rename to an illegal name or a taken name is placed at the header cell
// of the column being renamed, (1,3). Other option mistakes are at (0,0).
TEST(TableConversion, ProblemsOfTheOptions) {
  struct OptionCase {
    const char* label;
    ConversionOptions options;
    std::vector<Place> problems;
  };
  // Two rows in one matched set, one case (1) and one control (0), so the only faults come from
  // the options.
  const std::string csv = "set,case,x\n1,1,5\n1,0,6\n";
  // Builds options naming the matched-set column, the case-status column and the value that marks
  // a case.
  const auto matched = [](const char* set, const char* status, const char* value) {
    ConversionOptions options;
    options.matchedSet = set;
    options.caseVariable = status;
    options.caseValue = value;
    return options;
  };
  // Builds options holding only renames, each pairing an old name with a new one.
  const auto renamed = [](std::vector<Rename> renames) {
    ConversionOptions options;
    options.renames = std::move(renames);
    return options;
  };
  // "rename twice": old names match regardless of case, so "x" and "X" both hit column 3. "rename
  // to a name taken": SET is column 1's name after upper-casing.
  const OptionCase cases[] = {
      {"unknown set", matched("stratum", "case", "1"), {{0, 0, "--matched stratum: no column is named \"stratum\""}}},
      {"unknown case", matched("set", "status", "1"), {{0, 0, "--case status: no column is named \"status\""}}},
      {"no case has the value", matched("set", "case", "2"),
       {{0, 0, "--case case: no row has \"case\" equal to \"2\""}}},
      {"rename of no column", renamed({{"y", "Z"}}), {{0, 0, "--rename y=Z: no column is named \"y\""}}},
      {"rename twice", renamed({{"x", "A"}, {"X", "B"}}), {{0, 0, "--rename X=B: column 3 is already renamed"}}},
      {"rename to an illegal name", renamed({{"x", "X.1"}}),
       {{1, 3, "--rename x=X.1: \"X.1\" is not a legal variable name"}}},
      {"rename to a name taken", renamed({{"x", "SET"}}), {{1, 3, "\"SET\" is already the name of column 1"}}},
  };
  // Each case runs on its own and must fail with exactly its listed problems.
  for (const OptionCase& c : cases) {
    const Converted converted = convert(csv, c.options);
    EXPECT_FALSE(converted.ok) << c.label;
    expectProblems(converted.report, c.problems, c.label);
  }
}

// The CSV as R's write.csv produces it, with a first header of "". That column is dropped with a
// note instead of a problem. Names are upper-cased, and NA reads back as an empty, missing cell.
TEST(TableConversion, RowNamesOfRAreLeftOutWithANote) {
  const Converted converted = convert("\"\",\"a\",\"b\"\n\"1\",1,2\n\"2\",3,NA\n", {});
  ASSERT_TRUE(converted.ok) << listed(converted.report.problems);
  EXPECT_EQ(converted.report.notes,
            std::vector<std::string>{"column 1 has no name: it holds R's row names and is left out"});
  EXPECT_EQ(readBack(converted.sys), "A,B\n1,2\n3,\n");
  // An unnamed column elsewhere is a problem, placed in the file's columns.
  const Converted later = convert("\"\",a,\"\"\n1,2,3\n", {});
  EXPECT_FALSE(later.ok);
  expectProblems(later.report, {{1, 3, "the column has no name"}}, "unnamed third column");
}

// Renames with an empty old name are given to the nameless columns from left to right. A header of
// one blank, column 4, counts as nameless too. So A goes to column 2 and B to column 4, and the
// name changes record "(column 2)" and "(column 4)" as their old names.
TEST(TableConversion, RenamesWithoutAnOldNameNameTheNamelessColumnsInOrder) {
  const std::string csv = "x,,y, \n1,2,3,4\n";
  ConversionOptions options;
  options.renames = {{"", "A"}, {"", "B"}};
  const Converted converted = convert(csv, options);
  ASSERT_TRUE(converted.ok) << listed(converted.report.problems);
  EXPECT_EQ(readBack(converted.sys), "X,A,Y,B\n1,2,3,4\n");
  ASSERT_EQ(converted.report.nameChanges.size(), 2u);
  EXPECT_EQ(converted.report.nameChanges[0].from, "(column 2)");
  EXPECT_EQ(converted.report.nameChanges[1].from, "(column 4)");

  // A third nameless rename has no column left and is an options problem at (0,0).
  options.renames.push_back({"", "C"});
  const Converted tooMany = convert(csv, options);
  EXPECT_FALSE(tooMany.ok);
  expectProblems(tooMany.report, {{0, 0, "--rename =C: no column is left without a name"}}, "a third");
  // Without renames, each nameless column is its own problem. The hint points to --rename =NEW and
  // to --shorten.
  const Converted none = convert(csv, {});
  expectProblems(none.report, {{1, 2, "the column has no name"}, {1, 4, "the column has no name"}}, "none");
  EXPECT_EQ(none.report.problems[0].hint,
            "give it a name with --rename =NEW (one --rename =NEW for each column without a name, in their order), or "
            "--shorten");
}

// Old names match regardless of case, as "EDUCATION" finds "education". New names are upper-cased,
// as "educ" becomes EDUC and "who$" becomes WHO$.
TEST(TableConversion, RenameGivesTheNewNames) {
  ConversionOptions options;
  options.renames = {{"spontaneous", "SPONT"}, {"EDUCATION", "educ"}, {"name", "who$"}};
  const Converted converted = convert("education,spontaneous,name\n1,2,Ann\n", options);
  ASSERT_TRUE(converted.ok) << listed(converted.report.problems);
  EXPECT_EQ(readBack(converted.sys), "EDUC,SPONT,WHO$\n1,2,Ann\n");
  // The name changes follow column order, not the order in which the renames were given: education
  // comes first though its rename was listed second.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"education", "EDUC"}, {"spontaneous", "SPONT"}, {"name", "WHO$"}};
  ASSERT_EQ(converted.report.nameChanges.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(converted.report.nameChanges[k].from, expected[k].first);
    EXPECT_EQ(converted.report.nameChanges[k].to, expected[k].second);
  }
}

// Worked examples of --shorten: "education" becomes its first eight letters, EDUCATIO.
// "educational" would give EDUCATIO too, so its last letter becomes 1 (EDUCATI1). The dot of
// "pooled.stratum" is dropped (POOLEDST). "2nd" and "_x" gain a leading V. The empty column 5
// becomes V5. "Age" collides with AGE and becomes AGE1. The spaces of "long text name$" go, and
// the $ is kept after eight letters. The explicit rename of "keep" wins over shortening.
TEST(TableConversion, ShortenMakesLegalUniqueNames) {
  ConversionOptions options;
  options.shorten = true;
  options.renames = {{"keep", "KEPT"}};
  const Converted converted =
      convert("education,educational,pooled.stratum,2nd,,_x,age,Age,long text name$,keep\n"
              "1,2,3,4,5,6,7,8,words,9\n",
              options);
  ASSERT_TRUE(converted.ok) << listed(converted.report.problems);
  EXPECT_EQ(readBack(converted.sys),
            "EDUCATIO,EDUCATI1,POOLEDST,V2ND,V5,V_X,AGE,AGE1,LONGTEXT$,KEPT\n1,2,3,4,5,6,7,8,words,9\n");
  // "age" has no entry: upper-casing alone is not counted as a name change.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"education", "EDUCATIO"}, {"educational", "EDUCATI1"}, {"pooled.stratum", "POOLEDST"},
      {"2nd", "V2ND"},           {"(column 5)", "V5"},        {"_x", "V_X"},
      {"Age", "AGE1"},           {"long text name$", "LONGTEXT$"}, {"keep", "KEPT"}};
  ASSERT_EQ(converted.report.nameChanges.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(converted.report.nameChanges[k].from, expected[k].first) << k;
    EXPECT_EQ(converted.report.nameChanges[k].to, expected[k].second) << k;
  }
}

// Eleven names that all shorten to ABCDEFGH. The first keeps it. The next nine replace the last
// letter with 1 to 9. The eleventh needs two digits and replaces two letters (ABCDEF10), so the
// name stays at eight characters.
TEST(TableConversion, ShortenNumbersNamesUntilOneIsFree) {
  std::string header = "abcdefgh";
  for (int k = 1; k <= 10; ++k) header += ",abcdefgh_" + std::to_string(k);
  ConversionOptions options;
  options.shorten = true;
  // A header with no data rows still converts: names are settled from the header alone.
  const Converted converted = convert(header + "\n", options);
  ASSERT_TRUE(converted.ok) << listed(converted.report.problems);
  EXPECT_EQ(readBack(converted.sys),
            "ABCDEFGH,ABCDEFG1,ABCDEFG2,ABCDEFG3,ABCDEFG4,ABCDEFG5,ABCDEFG6,ABCDEFG7,ABCDEFG8,ABCDEFG9,ABCDEF10\n");
}

// As R numbers the levels of a factor: the texts in sorted (byte) order,
// capitals before small letters; the logical texts keep 1 and 0.
TEST(TableConversion, CodeTextCodesInSortedOrder) {
  // Worked coding: SET S01→1 and S02→2. CASE keeps the logical codes, FALSE 0 and TRUE 1. SMOKER
  // codes both "No" and "no" as 0 and "Yes" as 1, and NA becomes missing. GROUP sorts by bytes, so
  // B(1) comes before a, b, c. The numeric SCORE is untouched, and NAME$ keeps its texts.
  ConversionOptions options;
  options.codeText = true;
  options.comments = {"Coded by the test."};
  const Converted converted = convert(
      "set,case,smoker,group,score,name$\n"
      "S02,TRUE,Yes,b,1,Ann\n"
      "S02,FALSE,No,a,2,Bo\n"
      "S01,FALSE,NA,c,3,\n"
      "S01,TRUE,no,B,,Cy\n",
      options);
  ASSERT_TRUE(converted.ok) << listed(converted.report.problems);
  EXPECT_EQ(readBack(converted.sys),
            "SET,CASE,SMOKER,GROUP,SCORE,NAME$\n"
            "2,1,1,3,1,Ann\n"
            "2,0,0,2,2,Bo\n"
            "1,0,,4,3,\n"
            "1,1,0,1,,Cy\n");
  const std::vector<std::string> legend = {
      "SET: 1 = S01, 2 = S02",
      "CASE: 0 = FALSE, 1 = TRUE",
      "SMOKER: 0 = No, 0 = no, 1 = Yes",
      "GROUP: 1 = B, 2 = a, 3 = b, 4 = c",
  };
  EXPECT_EQ(converted.report.legend, legend);
  // The file's comment lines are the user's comments first, followed by the legend lines.
  std::vector<std::string> comments = {"Coded by the test."};
  comments.insert(comments.end(), legend.begin(), legend.end());
  EXPECT_EQ(sysCommentLines(converted.sys), comments);
}

// Nine levels make a legend too long for one comment line. The file gets lines of four entries
// each, every line starting again with "GRADE:".
TEST(TableConversion, LongLegendsGoOnUnderTheirName) {
  std::string csv = "grade\n";
  for (int k = 1; k <= 9; ++k) csv += "category-" + std::to_string(k) + "\n";
  ConversionOptions options;
  options.codeText = true;
  const Converted converted = convert(csv, options);
  ASSERT_TRUE(converted.ok) << listed(converted.report.problems);
  EXPECT_EQ(sysCommentLines(converted.sys),
            (std::vector<std::string>{
                "GRADE: 1 = category-1, 2 = category-2, 3 = category-3, 4 = category-4",
                "GRADE: 5 = category-5, 6 = category-6, 7 = category-7, 8 = category-8",
                "GRADE: 9 = category-9",
            }));
  // The report keeps the legend as one unbroken line: "GRADE: " is 7 characters, each "n =
  // category-n, " is 16, and the last ", " is dropped, so 7 + 144 - 2 = 149.
  ASSERT_EQ(converted.report.legend.size(), 1u);
  EXPECT_EQ(converted.report.legend[0].size(), 7u + 9 * 16 - 2);  // the printed legend is whole
}

// Thirty columns exceed the 29 that comment lines allow. The legend still goes to the report, a
// note explains its absence, and no comment lines are written. Only T holds a text, so T is the
// only column coded.
TEST(TableConversion, ALegendWithoutRoomInTheFileIsNoted) {
  std::string header = "t";
  std::string row = "x";
  for (int j = 2; j <= 30; ++j) {
    header += ",v" + std::to_string(j);
    row += ",1";
  }
  ConversionOptions options;
  options.codeText = true;
  const Converted converted = convert(header + "\n" + row + "\n", options);
  ASSERT_TRUE(converted.ok) << listed(converted.report.problems);
  EXPECT_EQ(converted.report.legend, std::vector<std::string>{"T: 1 = x"});
  EXPECT_EQ(converted.report.notes,
            std::vector<std::string>{
                "the legend is not written into the file: comment lines need a file of at most 29 variables"});
  EXPECT_TRUE(sysCommentLines(converted.sys).empty());
}

// Eleven rows in the order of R's infert data: all cases first, then all controls. Sets 1, 2 and 3
// have rows apart and must be gathered. Set 4 is together but has its control first. Set 5 is
// already right. That gives "3 of the 5" and "1 more". Within a set, rows of the same status keep
// their file order, as 11 before 12.
TEST(TableConversion, MatchedSetsAreBroughtTogetherCasesFirst) {
  // R's own order of infert: every case first, then every control.
  const std::string csv =
      "set,case,x\n"
      "1,1,10\n2,1,20\n3,1,30\n1,0,11\n2,0,21\n1,0,12\n3,0,31\n4,0,41\n4,1,40\n5,1,50\n5,0,51\n";
  struct OrderCase {
    const char* label;
    const char* set;
    const char* status;
    const char* caseValue;
    const char* rows;
    const char* note;
  };
  // The third case names the columns as SET and CASE: option names match regardless of case, yet
  // the note quotes the file's "set". With case value 0, the rows with 0 are put first.
  const OrderCase cases[] = {
      {"without --matched the rows keep their order", "", "", "1",
       "1,1,10\n2,1,20\n3,1,30\n1,0,11\n2,0,21\n1,0,12\n3,0,31\n4,0,41\n4,1,40\n5,1,50\n5,0,51\n", nullptr},
      {"cases 1", "set", "case", "1",
       "1,1,10\n1,0,11\n1,0,12\n2,1,20\n2,0,21\n3,1,30\n3,0,31\n4,1,40\n4,0,41\n5,1,50\n5,0,51\n",
       "sorted by matched set \"set\", cases first: 3 of the 5 sets had to be brought together, and 1 more had "
       "their cases put first"},
      {"cases 0", "SET", "CASE", "0",
       "1,0,11\n1,0,12\n1,1,10\n2,0,21\n2,1,20\n3,0,31\n3,1,30\n4,0,41\n4,1,40\n5,0,51\n5,1,50\n",
       "sorted by matched set \"set\", cases first: 3 of the 5 sets had to be brought together, and 1 more had "
       "their cases put first"},
  };
  // Every case must succeed. Only the rows' order changes, and a note appears only when --matched
  // was given.
  for (const OrderCase& c : cases) {
    ConversionOptions options;
    options.matchedSet = c.set;
    options.caseVariable = c.status;
    options.caseValue = c.caseValue;
    const Converted converted = convert(csv, options);
    ASSERT_TRUE(converted.ok) << c.label << "\n" << listed(converted.report.problems);
    EXPECT_EQ(readBack(converted.sys), std::string("SET,CASE,X\n") + c.rows) << c.label;
    if (c.note == nullptr) {
      EXPECT_TRUE(converted.report.notes.empty()) << c.label;
    } else {
      EXPECT_EQ(converted.report.notes, std::vector<std::string>{c.note}) << c.label;
    }
  }
}

// A text set and a text status are coded by sorted order: P1=1, P2=2, case=1, control=2. The sets
// are then arranged in the order in which they first appear, not by code, so P2's rows, coded 2,
// come first. Within each set the case row comes first.
TEST(TableConversion, TextSetsAndTextCaseStatusAreCoded) {
  ConversionOptions options;
  options.codeText = true;
  options.matchedSet = "pair";
  options.caseVariable = "status";
  options.caseValue = "case";
  const Converted converted = convert(
      "pair,status,x\n"
      "P2,control,1\n"
      "P1,case,2\n"
      "P2,case,3\n"
      "P1,control,4\n",
      options);
  ASSERT_TRUE(converted.ok) << listed(converted.report.problems);
  EXPECT_EQ(readBack(converted.sys), "PAIR,STATUS,X\n2,1,3\n2,2,1\n1,1,2\n1,2,4\n");
  EXPECT_EQ(converted.report.legend, (std::vector<std::string>{"PAIR: 1 = P1, 2 = P2", "STATUS: 1 = case, 2 = control"}));
}

// A column of texts is one problem; the case status is not blamed for the
// sets it could not be checked in.
TEST(TableConversion, ATextMatchedSetIsOneProblem) {
  ConversionOptions options;
  options.matchedSet = "set";
  options.caseVariable = "case";
  const Converted converted = convert("set,case,x\nA,1,1\nA,0,2\nB,1,3\nB,0,4\n", options);
  EXPECT_FALSE(converted.ok);
  expectProblems(converted.report, {{2, 1, "column \"set\" holds texts, such as \"A\", not numbers"}}, "text sets");
}

// 1E999 and -1e400 overflow a double, and -1E-400 lies below the smallest non-zero double.
// 2.5e-310 is a subnormal value but still representable, so it passes. Overflow and underflow get
// different hints.
TEST(TableConversion, NumbersBeyondADoubleAreOutOfRange) {
  const Converted converted = convert("x,y\n1E999,1\n-1E-400,2.5e-310\n0,-1e400\n", {});
  EXPECT_FALSE(converted.ok);
  expectProblems(converted.report,
                 {{2, 1, "\"1E999\" is out of range"},
                  {3, 1, "\"-1E-400\" is out of range"},
                  {4, 2, "\"-1e400\" is out of range"}},
                 "out of range");
  EXPECT_EQ(converted.report.problems[0].hint,
            "a number is at most about 1.8E308 in size; write a smaller one, or an empty cell, NA or . for a missing "
            "value");
  EXPECT_EQ(converted.report.problems[1].hint,
            "a number other than 0 is at least about 4.9E-324 in size; write 0, or a larger number");
  // Among texts, such a number is one of the column's mistakes.
  const Converted mixed = convert("x\n1\nabc\n1e999\n", {});
  expectProblems(mixed.report, {{3, 1, "\"abc\" is not a number"}, {4, 1, "\"1e999\" is out of range"}}, "mixed");
}

// -1E36 is the .SYS missing-value code. A number equal to it becomes missing, with a warning
// rather than a problem, so the run still succeeds.
TEST(TableConversion, TheMissingValueCodeIsWarnedOf) {
  struct WarningCase {
    const char* label;
    const char* csv;
    bool fourByte;
    std::vector<Place> warnings;
    const char* back;
  };
  // With 8-byte values, -1E36, -1e36 and -1.0E36 all equal the code, but -1.000000001E36 does not
  // and is kept. Each column warns once, at its first such value, and counts the rest ("1 more
  // value of y").
  const WarningCase cases[] = {
      {"8-byte values", "x,y\n-1E36,1\n2,-1e36\n3,-1.0E36\n-1.000000001E36,4\n", false,
       {{2, 1, "\"-1E36\" equals the missing-value code of .SYS files (-1E36): it becomes a missing value"},
        {3, 2,
         "\"-1e36\" equals the missing-value code of .SYS files (-1E36): it becomes a missing value, and so does 1 "
         "more value of \"y\""}},
       "X,Y\n,1\n2,\n3,\n-1.000000001e+36,4\n"},
      {"4-byte values", "x\n1\n-1.000000001E36\n-1E36\n-1.000000001E36\n", true,
       {{3, 1,
         "\"-1.000000001E36\" rounds in 4 bytes to the missing-value code of .SYS files (-1E36): it becomes a "
         "missing value, and so do 2 more values of \"x\""}},
       "X\n1\n\"\"\n\"\"\n\"\"\n"},
      {"a text column keeps the text", "x$\n-1E36\n", false, {}, "X$\n-1E36\n"},
  };
  // fourByte selects 4-byte storage of values, which changes which numbers collide with the
  // missing-value code.
  for (const WarningCase& c : cases) {
    ConversionOptions options;
    options.fourByte = c.fourByte;
    const Converted converted = convert(c.csv, options);
    ASSERT_TRUE(converted.ok) << c.label << "\n" << listed(converted.report.problems);
    ASSERT_EQ(converted.report.warnings.size(), c.warnings.size()) << c.label;
    for (std::size_t k = 0; k < c.warnings.size(); ++k) {
      EXPECT_EQ(converted.report.warnings[k].line, c.warnings[k].line) << c.label;
      EXPECT_EQ(converted.report.warnings[k].column, c.warnings[k].column) << c.label;
      EXPECT_EQ(converted.report.warnings[k].message, c.warnings[k].message) << c.label;
    }
    EXPECT_EQ(readBack(converted.sys), c.back) << c.label;
  }
}

// With no separator given (0), a first row that has semicolons and no commas switches to
// semicolons, and a comma in a number becomes the decimal point: "61,5" is read as 61.5. A quoted
// "Doe; J." stays one field, and the text "x,y" is quoted again on the way back.
TEST(TableConversion, AFirstRowWithSemicolonsAndNoCommasSeparatesBySemicolons) {
  const std::string note =
      "the first row has semicolons and no commas: the fields are taken as separated by semicolons, and a comma in "
      "a number as its decimal point (--separator sets another)";
  struct SeparatorCase {
    const char* label;
    const char* csv;
    char separator;
    const char* back;
    bool noted;
  };
  const SeparatorCase cases[] = {
      {"semicolons found", "set;case;weight;name$\n1;1;61,5;\"Doe; J.\"\n1;0;-0,25;x,y\n", 0,
       "SET,CASE,WEIGHT,NAME$\n1,1,61.5,Doe; J.\n1,0,-0.25,\"x,y\"\n", true},
      {"a comma in the first row", "set,\"a;b\"\n1,2\n", 0, nullptr, false},
      {"tabs given", "a\tb$\n1.5\tx,y;z\n", '\t', "A,B$\n1.5,\"x,y;z\"\n", false},
      {"semicolons given", "a;b\n1;2\n", ';', "A,B\n1,2\n", false},
  };
  for (const SeparatorCase& c : cases) {
    ConversionOptions options;
    options.separator = c.separator;
    const Converted converted = convert(c.csv, options);
    // The note appears only when the separator was detected, never when it was given.
    EXPECT_EQ(converted.report.notes, c.noted ? std::vector<std::string>{note} : std::vector<std::string>{})
        << c.label;
    // A comma in the first row keeps commas as the separator, whatever semicolons the quoted
    // header holds.
    if (c.back == nullptr) {
      // "a;b" is one name, and no legal one.
      expectProblems(converted.report, {{1, 2, "\"a;b\" is not a legal variable name"}}, c.label);
      continue;
    }
    ASSERT_TRUE(converted.ok) << c.label << "\n" << listed(converted.report.problems);
    EXPECT_EQ(readBack(converted.sys), c.back) << c.label;
  }
}

TEST(TableConversion, SetsAlreadyInOrderAreSaidToBeKept) {
  ConversionOptions options;
  options.matchedSet = "set";
  options.caseVariable = "case";
  // Set 7 precedes set 3 and both are already together, cases first. So nothing moves, and the
  // note says the order is kept, even though the set numbers are not ascending.
  const Converted converted = convert("set,case\n7,1\n7,0\n3,1\n3,0\n", options);
  ASSERT_TRUE(converted.ok) << listed(converted.report.problems);
  EXPECT_EQ(readBack(converted.sys), "SET,CASE\n7,1\n7,0\n3,1\n3,0\n");
  EXPECT_EQ(converted.report.notes,
            std::vector<std::string>{
                "the records of each matched set of \"set\" were together, cases first; their order is kept"});
}

// --levels codes a column 1, 2, ... in the order given, texts as written
// and numbers by their value, with or without --code-text, which codes the
// other columns by its own rule.
TEST(TableConversion, LevelsCodeAColumnInTheOrderGiven) {
  struct LevelsCase {
    const char* label;
    std::string csv;
    std::vector<ColumnLevels> levels;
    bool codeText;
    const char* back;
    std::vector<std::string> legend;
    std::vector<std::string> notes;
  };
  // "numbers among texts": " 1" and "1.0" both have the value 1 and take the code of level "1",
  // which is 2. The column name "PARITY" matches "parity" regardless of case. "a column of
  // numbers": 5, 2 and 1 get codes 1, 2 and 3 in the order listed, not by value. "a level that no
  // row has": the unused levels keep their codes, and a note names them.
  const LevelsCase cases[] = {
      {"the order given, not the texts' order", "dose,x\nhigh,1\nnone,2\nNA,3\nlow,4\n",
       {{"dose", {"none", "low", "high"}}}, false, "DOSE,X\n3,1\n1,2\n,3\n2,4\n",
       {"DOSE: 1 = none, 2 = low, 3 = high"}, {}},
      {"No and Yes by --code-text", "smoker\nYes\nNo\n", {}, true, "SMOKER\n1\n0\n", {"SMOKER: 0 = No, 1 = Yes"}, {}},
      {"No and Yes by --levels", "smoker\nYes\nNo\n", {{"smoker", {"No", "Yes"}}}, true, "SMOKER\n2\n1\n",
       {"SMOKER: 1 = No, 2 = Yes"}, {}},
      {"numbers among texts, by their value", "parity\n0\n2+\n 1\n1.0\n", {{"PARITY", {"0", "1", "2+"}}}, false,
       "PARITY\n1\n3\n2\n2\n", {"PARITY: 1 = 0, 2 = 1, 3 = 2+"}, {}},
      {"a column of numbers", "grade\n5\n1\n2\n5\n", {{"grade", {"5", "2", "1"}}}, false, "GRADE\n1\n3\n2\n1\n",
       {"GRADE: 1 = 5, 2 = 2, 3 = 1"}, {}},
      {"a level that no row has keeps its code", "dose\nlow\nhigh\n", {{"dose", {"none", "low", "high", "max"}}},
       false, "DOSE\n2\n3\n", {"DOSE: 1 = none, 2 = low, 3 = high, 4 = max"},
       {"--levels dose: no row has \"none\" (code 1), \"max\" (code 4)"}},
      {"commas, quotes and blanks in levels", "region,x\n\"south, coast\",1\n\"east \"\"old\"\"\",2\nWest ,3\n",
       {{"region", {"West ", "east \"old\"", "south, coast"}}}, false, "REGION,X\n3,1\n2,2\n1,3\n",
       {"REGION: 1 = West , 2 = east \"old\", 3 = south, coast"}, {}},
      {"--code-text codes the other columns", "g,h\nb,y\na,x\n", {{"g", {"b", "a"}}}, true, "G,H\n1,2\n2,1\n",
       {"G: 1 = b, 2 = a", "H: 1 = x, 2 = y"}, {}},
  };
  // The legend from --levels must be both in the report and among the file's comment lines, and
  // the notes must match exactly.
  for (const LevelsCase& c : cases) {
    ConversionOptions options;
    options.levels = c.levels;
    options.codeText = c.codeText;
    const Converted converted = convert(c.csv, options);
    ASSERT_TRUE(converted.ok) << c.label << "\n" << listed(converted.report.problems);
    EXPECT_EQ(readBack(converted.sys), c.back) << c.label;
    EXPECT_EQ(converted.report.legend, c.legend) << c.label;
    EXPECT_EQ(sysCommentLines(converted.sys), c.legend) << c.label;
    EXPECT_EQ(converted.report.notes, c.notes) << c.label;
  }
}

TEST(TableConversion, ProblemsOfLevels) {
  struct LevelsProblem {
    const char* label;
    std::vector<ColumnLevels> levels;
    std::vector<Place> problems;
  };
  const std::string csv =
      "set,case,dose,age,name$\n"
      "1,1,low,30,Ann\n"
      "1,0,high,31,Bo\n"
      "1,0,hihg,32,Cy\n"
      "2,1,hihg,33,Di\n";
  const std::vector<std::string> doses = {"low", "high", "hihg"};
  // "a number listed twice": 30 and 30.0 are one value, so listing both is a duplicate. "a column
  // kept as texts": a name ending in $ refuses --levels, and the problem is placed at that header
  // cell, (1,5).
  const LevelsProblem cases[] = {
      {"an unknown column", {{"dosage", doses}}, {{0, 0, "--levels dosage: no column is named \"dosage\""}}},
      {"a level listed twice", {{"dose", {"low", "high", "hihg", "low"}}},
       {{0, 0, "--levels dose: \"low\" is listed twice"}}},
      {"a number listed twice", {{"age", {"30", "31", "32", "33", "30.0"}}},
       {{0, 0, "--levels age: \"30\" and \"30.0\" are the same number"}}},
      {"an empty level", {{"dose", {"low", "", "high", "hihg"}}}, {{0, 0, "--levels dose: a level is empty"}}},
      {"a missing value as a level", {{"dose", {"low", "high", "hihg", "NA"}}},
       {{0, 0, "--levels dose: \"NA\" is a missing value, not a level"}}},
      {"a column given twice", {{"dose", doses}, {"DOSE", doses}},
       {{0, 0, "--levels DOSE: column 3 has its levels already"}}},
      {"a text not among the levels", {{"dose", {"low", "high"}}},
       {{4, 3, "\"hihg\" is not among the levels of --levels dose, here and in 1 more row"}}},
      {"a column of numbers not all listed", {{"age", {"30", "31"}}},
       {{4, 4, "\"32\" is not among the levels of --levels age"},
        {5, 4, "\"33\" is not among the levels of --levels age"}}},
      {"a column kept as texts", {{"name$", {"Ann", "Bo", "Cy", "Di"}}},
       {{1, 5, "--levels name$: the name \"name$\" ends in $, which keeps the texts"}}},
  };
  // --code-text is on in every case, so the problems come from --levels alone.
  for (const LevelsProblem& c : cases) {
    ConversionOptions options;
    options.codeText = true;
    options.levels = c.levels;
    const Converted converted = convert(csv, options);
    EXPECT_FALSE(converted.ok) << c.label;
    expectProblems(converted.report, c.problems, c.label);
  }
}

// The value of --case is a value of the column as the file has it: the
// level it names, else a code.
TEST(TableConversion, TheCaseValueOfAColumnWithLevelsIsItsValueInTheFile) {
  // The case value may be a level's text, a level's code, or for levels that are numbers the level
  // itself. In the third case "1" names the level "1", whose code is 2, so that row is the case
  // and is put first.
  struct CaseValue {
    const char* label;
    const char* csv;
    ColumnLevels levels;
    const char* caseValue;
    const char* back;
  };
  const CaseValue cases[] = {
      {"a text level", "pair,status\n1,control\n1,case\n", {"status", {"control", "case"}}, "case",
       "PAIR,STATUS\n1,2\n1,1\n"},
      {"a code", "pair,status\n1,control\n1,case\n", {"status", {"control", "case"}}, "2", "PAIR,STATUS\n1,2\n1,1\n"},
      {"a number level, not its code", "pair,status\n1,0\n1,1\n", {"status", {"0", "1"}}, "1",
       "PAIR,STATUS\n1,2\n1,1\n"},
  };
  for (const CaseValue& c : cases) {
    ConversionOptions options;
    options.levels = {c.levels};
    options.matchedSet = "pair";
    options.caseVariable = "status";
    options.caseValue = c.caseValue;
    const Converted converted = convert(c.csv, options);
    ASSERT_TRUE(converted.ok) << c.label << "\n" << listed(converted.report.problems);
    EXPECT_EQ(readBack(converted.sys), c.back) << c.label;
  }
}

// A statistical file's string variable takes --levels without --code-text
// and becomes a numeric variable; labelled values keep their codes.
TEST(TableConversion, LevelsOfAStatisticalFile) {
  // Builds the table afresh for each run. SMOKER holds numbers with labelled values 1 = No and 2 =
  // Yes, and CLINIC holds texts. addRow takes a row number (the count so far plus one) and returns
  // the row's index for the setters.
  const auto table = [] {
    SourceTable made;
    made.columns = {{"SMOKER", 1, false, {{1.0, "No"}, {2.0, "Yes"}}}, {"CLINIC", 2, true, {}}};
    const std::pair<double, const char*> rows[] = {{2.0, "Patras"}, {1.0, "Athens"}, {1.0, "Patras"}};
    for (const auto& [smoker, clinic] : rows) {
      const std::size_t r = made.addRow(static_cast<int>(made.rowCount()) + 1);
      made.setNumber(r, 0, smoker);
      made.setText(r, 1, clinic);
    }
    return made;
  };
  ConversionOptions options;
  // A text column takes --levels without --code-text. Patras=1 and Athens=2 give the codes 1, 2,
  // 1, while SMOKER keeps its labelled codes and its labels become its legend.
  options.levels = {{"CLINIC", {"Patras", "Athens"}}};
  ConversionReport report;
  StringByteSink out;
  ASSERT_TRUE(convertTableToSys(table(), options, out, report)) << listed(report.problems);
  EXPECT_EQ(readBack(out.text()), "SMOKER,CLINIC\n2,1\n1,2\n1,1\n");
  EXPECT_EQ(report.legend, (std::vector<std::string>{"SMOKER: 1 = No, 2 = Yes", "CLINIC: 1 = Patras, 2 = Athens"}));

  // Levels for a labelled column are refused at (0,1), and the refused run writes nothing.
  options.levels = {{"SMOKER", {"Yes", "No"}}};
  ConversionReport refused;
  StringByteSink none;
  EXPECT_FALSE(convertTableToSys(table(), options, none, refused));
  expectProblems(
      refused,
      {{0, 1, "--levels SMOKER: the values of \"SMOKER\" carry labels, and labelled values keep their codes"}},
      "labelled values");
  EXPECT_EQ(none.text(), "");
}

// A CSV file from R's write.csv (its row names left out) keeps no order of
// levels: the note names the columns that --code-text coded, but for the
// matched sets and the case status, and none when --levels gave them all.
TEST(TableConversion, ACsvFileOfRIsToldOfTheOrderOfLevels) {
  struct NoteCase {
    const char* label;
    std::string csv;
    std::vector<ColumnLevels> levels;
    std::vector<std::string> notes;
  };
  // The R export is recognised by its nameless first column. The note names only the columns that
  // --code-text coded, leaving out the set and case columns and any column given --levels. With
  // every coded column given --levels, only the row-names note remains. A file without that first
  // column gets no such note.
  const std::string fromR = "\"\",\"set\",\"case\",\"dose\",\"sex\"\n\"1\",\"a\",\"yes\",\"low\",\"F\"\n"
                            "\"2\",\"a\",\"no\",\"high\",\"M\"\n";
  const std::string rowNames = "column 1 has no name: it holds R's row names and is left out";
  const NoteCase cases[] = {
      {"two columns coded", fromR, {},
       {rowNames, "DOSE and SEX were coded by --code-text (see the legend), not in R's order of levels, which a "
                  "CSV file does not keep: --levels gives that order"}},
      {"one by --levels", fromR, {{"dose", {"low", "high"}}},
       {rowNames, "SEX was coded by --code-text (see the legend), not in R's order of levels, which a CSV file does "
                  "not keep: --levels gives that order"}},
      {"all by --levels", fromR, {{"dose", {"low", "high"}}, {"sex", {"M", "F"}}}, {rowNames}},
      {"not from R", "set,case,dose,sex\na,yes,low,F\na,no,high,M\n", {}, {}},
  };
  // "yes" marks a case. The sets are texts, so they are coded, and each set's rows already come
  // case first.
  for (const NoteCase& c : cases) {
    ConversionOptions options;
    options.codeText = true;
    options.levels = c.levels;
    options.matchedSet = "set";
    options.caseVariable = "case";
    options.caseValue = "yes";
    const Converted converted = convert(c.csv, options);
    ASSERT_TRUE(converted.ok) << c.label << "\n" << listed(converted.report.problems);
    // The note of the matched sets, which were in order, comes last.
    std::vector<std::string> notes = c.notes;
    notes.push_back("the records of each matched set of \"set\" were together, cases first; their order is kept");
    EXPECT_EQ(converted.report.notes, notes) << c.label;
  }
}

}  // namespace
}  // namespace pellucida
