// csv2sys on the files people have: R's default write.csv output, files
// with many problems, Stata, SPSS and SAS files. The fixtures and the script
// that made them are in tests/tools/fixtures.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/session_harness.h"
#include "support/sys_fixture.h"
#include "tools/tool_runner.h"

namespace pellucida::testing {
namespace {

// Both roots come from PELLUCIDA_SOURCE_DIR, set at build time, so fixtures are read in the source
// tree and copied into each run's folder.
const std::filesystem::path kFixtures = std::filesystem::path(PELLUCIDA_SOURCE_DIR) / "tests/tools/fixtures";
const std::filesystem::path kExamples = std::filesystem::path(PELLUCIDA_SOURCE_DIR) / "examples";

// The options that turn the row data into the bundled example: stratum is the matched set and case
// the status. The texts are coded 1, 2, ... in sorted order, so 12+ yrs comes before 6-11yrs. The
// three names that are not legal variable names are renamed.
const std::vector<std::string> kInfertOptions = {
    "--matched", "stratum", "--case", "case", "--code-text", "--rename", "spontaneous=SPONT",
    "--rename", "pooled.stratum=POOLSTR", "--rename", "education=EDUC"};
// The same in R's order of education's levels, as the user's guide gives it.
const std::vector<std::string> kInfertLevelsOptions = {
    "--levels", "education=0-5yrs,6-11yrs,12+ yrs", "--rename", "education=EDUC", "--rename", "spontaneous=SPONT",
    "--rename", "pooled.stratum=POOLSTR", "--matched", "stratum", "--case", "case"};

// One run of csv2sys on one input: its exit code, standard output and standard error, and, when
// OUT.SYS is written, the first line of its sys2csv text and its comment lines.
struct ConverterCase {
  const char* label;
  const char* input;        // a fixture, copied into the folder under its own name
  std::string csv;          // or, when there is no fixture, this text as in.csv
  std::vector<std::string> options;
  int exitCode;
  const char* out;
  const char* err;
  const char* header;       // the first line of sys2csv's text of OUT.SYS (none when not written)
  std::vector<std::string> comments;
};

// Exit 0 means OUT.SYS is written; exit 1 means problems stopped it, and every such case has a
// null header. In the bad file, seven problems are counted: the --rename target, the name 2nd, the
// texts of smoker, 4x, the third case value 2, the missing status, and the row of three values.
// Each problem is reported at its line and column, and errors do not stop the scan.
const ConverterCase kCases[] = {
    {"R's write.csv output of infert", "infert_write_csv.csv", "", kInfertOptions, 0,
     "Names of the variables:\n"
     "  education       EDUC\n"
     "  spontaneous     SPONT\n"
     "  pooled.stratum  POOLSTR\n"
     "Legend:\n"
     "  EDUC: 1 = 0-5yrs, 2 = 12+ yrs, 3 = 6-11yrs\n",
     "csv2sys: note: column 1 has no name: it holds R's row names and is left out\n"
     "csv2sys: note: EDUC was coded by --code-text (see the legend), not in R's order of levels, which a CSV file "
     "does not keep: --levels gives that order\n"
     "csv2sys: note: sorted by matched set \"stratum\", cases first: 83 of the 83 sets had to be brought "
     "together\n",
     "EDUC,AGE,PARITY,INDUCED,CASE,SPONT,STRATUM,POOLSTR",
     {"EDUC: 1 = 0-5yrs, 2 = 12+ yrs, 3 = 6-11yrs"}},
    {"R's write.csv output of infert in R's order of levels", "infert_write_csv.csv", "", kInfertLevelsOptions, 0,
     "Names of the variables:\n"
     "  education       EDUC\n"
     "  spontaneous     SPONT\n"
     "  pooled.stratum  POOLSTR\n"
     "Legend:\n"
     "  EDUC: 1 = 0-5yrs, 2 = 6-11yrs, 3 = 12+ yrs\n",
     "csv2sys: note: column 1 has no name: it holds R's row names and is left out\n"
     "csv2sys: note: sorted by matched set \"stratum\", cases first: 83 of the 83 sets had to be brought "
     "together\n",
     "EDUC,AGE,PARITY,INDUCED,CASE,SPONT,STRATUM,POOLSTR",
     {"EDUC: 1 = 0-5yrs, 2 = 6-11yrs, 3 = 12+ yrs"}},
    {"R's write.csv output of infert as it is", "infert_write_csv.csv", "", {}, 1, "",
     "csv2sys: note: column 1 has no name: it holds R's row names and is left out\n"
     "csv2sys: infert_write_csv.csv, line 1, column 2: \"education\" is not a legal variable name\n"
     "  hint: a name begins with a letter and has at most 8 letters, digits or _: give --rename "
     "education=NEW, or --shorten\n"
     "csv2sys: infert_write_csv.csv, line 1, column 7: \"spontaneous\" is not a legal variable name\n"
     "  hint: a name begins with a letter and has at most 8 letters, digits or _: give --rename "
     "spontaneous=NEW, or --shorten\n"
     "csv2sys: infert_write_csv.csv, line 1, column 9: \"pooled.stratum\" is not a legal variable name\n"
     "  hint: a name begins with a letter and has at most 8 letters, digits or _: give --rename "
     "pooled.stratum=NEW, or --shorten\n"
     "csv2sys: infert_write_csv.csv, line 2, column 2: column \"education\" holds texts, such as \"0-5yrs\", "
     "not numbers\n"
     "  hint: give --code-text to code the texts 1, 2, ... (TRUE and Yes 1, FALSE and No 0), or end the name "
     "with $ to keep them as texts\n"
     "csv2sys: 4 problems; OUT.SYS was not written\n",
     nullptr,
     {}},
    {"--shorten and --code-text", "infert_write_csv.csv", "", {"--shorten", "--code-text"}, 0,
     "Names of the variables:\n"
     "  education       EDUCATIO\n"
     "  spontaneous     SPONTANE\n"
     "  pooled.stratum  POOLEDST\n"
     "Legend:\n"
     "  EDUCATIO: 1 = 0-5yrs, 2 = 12+ yrs, 3 = 6-11yrs\n",
     "csv2sys: note: column 1 has no name: it holds R's row names and is left out\n"
     "csv2sys: note: EDUCATIO was coded by --code-text (see the legend), not in R's order of levels, which a CSV "
     "file does not keep: --levels gives that order\n",
     "EDUCATIO,AGE,PARITY,INDUCED,CASE,SPONTANE,STRATUM,POOLEDST",
     {"EDUCATIO: 1 = 0-5yrs, 2 = 12+ yrs, 3 = 6-11yrs"}},
    {"every problem of a bad file", nullptr,
     "id,age,smoker,2nd,case,set\n"
     "1,34,TRUE,1,1,1\n"
     "2,4x,FALSE,2,0,1\n"
     "3,41,TRUE,3,2,1\n"
     "4,,FALSE,4,,2\n"
     "5,50,TRUE\n",
     {"--matched", "set", "--case", "case", "--rename", "id=ID$$"}, 1, "",
     "csv2sys: in.csv, line 1, column 1: --rename id=ID$$: \"ID$$\" is not a legal variable name\n"
     "  hint: a name begins with a letter and has at most 8 letters, digits or _: give --rename id=NEW, or "
     "--shorten\n"
     "csv2sys: in.csv, line 1, column 4: \"2nd\" is not a legal variable name\n"
     "  hint: a name begins with a letter and has at most 8 letters, digits or _: give --rename 2nd=NEW, or "
     "--shorten\n"
     "csv2sys: in.csv, line 2, column 3: column \"smoker\" holds texts, such as \"TRUE\", not numbers\n"
     "  hint: give --code-text to code the texts 1, 2, ... (TRUE and Yes 1, FALSE and No 0), or end the name "
     "with $ to keep them as texts\n"
     "csv2sys: in.csv, line 3, column 2: \"4x\" is not a number\n"
     "  hint: the other values of this column are numbers; write a number, or an empty cell, NA or . for a "
     "missing value\n"
     "csv2sys: in.csv, line 4, column 5: \"case\" is \"2\", a third value: the cases have \"1\" and the controls "
     "\"0\"\n"
     "  hint: the case status takes two values; --case case=VALUE names the value of the cases\n"
     "csv2sys: in.csv, line 5, column 5: the case status is missing\n"
     "  hint: every row needs \"case\": 1 for a case, another value for a control\n"
     "csv2sys: in.csv, line 6, column 4: the row has 3 values; the header names 6 variables\n"
     "  hint: every row has one value for each name of the first row; a text with a comma needs double quotes\n"
     "csv2sys: 7 problems; OUT.SYS was not written\n",
     nullptr,
     {}},
    {"--rename, --code-text and comments", nullptr,
     "pair,status,exposed,label$\n"
     "P1,1,Yes,first\n"
     "P1,0,No,second\n",
     {"--rename", "exposed=EXPO", "--code-text", "--comment", "Pairs of the pilot study."}, 0,
     "Names of the variables:\n"
     "  exposed  EXPO\n"
     "Legend:\n"
     "  PAIR: 1 = P1\n"
     "  EXPO: 0 = No, 1 = Yes\n",
     "", "PAIR,STATUS,EXPO,LABEL$",
     {"Pairs of the pilot study.", "PAIR: 1 = P1", "EXPO: 0 = No, 1 = Yes"}},
    {"a column without a name takes --rename =NEW", nullptr, "a,,b\n1,2,3\n", {"--rename", "=MID"}, 0,
     "Names of the variables:\n  (column 2)  MID\n", "", "A,MID,B", {}},
    {"the missing-value code in the data", nullptr, "x,y\n-1E36,1\n2,-1e36\n3,-1.0E36\n", {}, 0, "",
     "csv2sys: warning: in.csv, line 2, column 1: \"-1E36\" equals the missing-value code of .SYS files (-1E36): it "
     "becomes a missing value\n"
     "csv2sys: warning: in.csv, line 3, column 2: \"-1e36\" equals the missing-value code of .SYS files (-1E36): it "
     "becomes a missing value, and so does 1 more value of \"y\"\n",
     "X,Y", {}},
    {"numbers out of range", nullptr, "x\n1E999\n-1E-400\n1E-310\n", {}, 1, "",
     "csv2sys: in.csv, line 2, column 1: \"1E999\" is out of range\n"
     "  hint: a number is at most about 1.8E308 in size; write a smaller one, or an empty cell, NA or . for a "
     "missing value\n"
     "csv2sys: in.csv, line 3, column 1: \"-1E-400\" is out of range\n"
     "  hint: a number other than 0 is at least about 4.9E-324 in size; write 0, or a larger number\n"
     "csv2sys: 2 problems; OUT.SYS was not written\n",
     nullptr, {}},
    {"a spreadsheet's semicolons", nullptr, "set;case;weight\n1;1;61,5\n1;0;70\n", {}, 0, "",
     "csv2sys: note: the first row has semicolons and no commas: the fields are taken as separated by semicolons, "
     "and a comma in a number as its decimal point (--separator sets another)\n",
     "SET,CASE,WEIGHT", {}},
    {"--separator tab", nullptr, "a\tb$\n1\tx,y\n", {"--separator", "tab"}, 0, "", "", "A,B$", {}},
    {"a text matched-set column", nullptr, "set,case,x\nA,1,1\nA,0,2\n", {"--matched", "set", "--case", "case"}, 1,
     "",
     "csv2sys: in.csv, line 2, column 1: column \"set\" holds texts, such as \"A\", not numbers\n"
     "  hint: give --code-text to code the texts 1, 2, ... (TRUE and Yes 1, FALSE and No 0), or end the name "
     "with $ to keep them as texts\n"
     "csv2sys: 1 problem; OUT.SYS was not written\n",
     nullptr, {}},
};

// Each input is either copied from the fixtures under its own name or written as in.csv. The
// options come first, then the input, then OUT.SYS.
TEST(Converter, TakesTheFilesPeopleHave) {
  for (const ConverterCase& c : kCases) {
    ToolFolder folder;
    std::string input = "in.csv";
    if (c.input != nullptr) {
      input = c.input;
      std::filesystem::copy_file(kFixtures / input, folder.file(input));
    } else {
      writeFile(folder.file(input), c.csv);
    }
    std::vector<std::string> arguments = c.options;
    arguments.push_back(input);
    arguments.push_back("OUT.SYS");
    const ToolRun run = folder.run("csv2sys", arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.label;
    EXPECT_EQ(run.out, c.out) << c.label;
    EXPECT_EQ(run.err, c.err) << c.label;
    // A refused conversion must leave the folder holding only the input, so no partial OUT.SYS
    // survives it.
    if (c.header == nullptr) {
      EXPECT_EQ(folder.entries(), std::vector<std::string>{input}) << c.label;
      continue;
    }
    // The written file is read back by sys2csv, whose first line is the header of variable names;
    // only that line is compared here.
    const ToolRun back = folder.run("sys2csv", {"OUT.SYS"});
    ASSERT_EQ(back.exitCode, 0) << c.label << ": " << back.err;
    // When there is no newline, find returns npos and substr keeps the whole output.
    EXPECT_EQ(back.out.substr(0, back.out.find('\n')), c.header) << c.label;
    EXPECT_EQ(sysCommentLines(readFile(folder.file("OUT.SYS"))), c.comments) << c.label;
  }
}

// The cells, names, options and file names that csv2sys repeats in its
// messages and tables may hold bytes that command a terminal (escape, bell,
// a lone 8-bit 0x9B): each is shown as one '?', as the program shows them;
// valid UTF-8 (e acute, the euro sign) stays. control_bytes.csv holds them
// in a header name, in cells of numbers and in a column of texts.
TEST(Converter, MessagesShowBytesThatCommandATerminalAsQuestionMarks) {
  // The hint that follows every "is not a number" message, built once and joined into each
  // expected text.
  const std::string numberHint =
      "  hint: the other values of this column are numbers; write a number, or an empty cell, NA or . for a missing "
      "value\n";
  // Unlike ConverterCase, the input and output names are fields of their own, so a case can give
  // file names that hold control bytes.
  struct Case {
    const char* label;
    const char* fixture;  // copied into the folder as `input`
    std::string csv;      // or this text as `input`
    std::string input;
    std::vector<std::string> options;
    std::string output;
    int exitCode;
    std::string out;
    std::string err;
  };
  std::vector<Case> cases = {
      {"cells, a header name, --rename and --comment", "control_bytes.csv", "", "in.csv",
       {"--rename", "z\x1b[31m=R", "--comment", "$\x07" "bell"}, "OUT.SYS", 1, "",
       "csv2sys: --rename z?[31m=R: no column is named \"z?[31m\"\n"
       "  hint: the old name is written as in the first row of the file\n"
       "csv2sys: comment \"$?bell\" begins with '$', which would end the comments early\n"
       "  hint: begin it with another character\n"
       "csv2sys: in.csv, line 1, column 3: \"x?]0;OWNED?\" is not a legal variable name\n"
       "  hint: a name begins with a letter and has at most 8 letters, digits or _: give --rename x?]0;OWNED?=NEW, "
       "or --shorten\n"
       "csv2sys: in.csv, line 2, column 4: \"?[2J\" is not a number\n" + numberHint +
       "csv2sys: in.csv, line 2, column 5: column \"g\" holds texts, such as \"a?[5m\", not numbers\n"
       "  hint: give --code-text to code the texts 1, 2, ... (TRUE and Yes 1, FALSE and No 0), or end the name with "
       "$ to keep them as texts\n"
       "csv2sys: in.csv, line 3, column 4: \"?31m\" is not a number\n" + numberHint +
       "csv2sys: in.csv, line 4, column 4: \"caf\xc3\xa9\xe2\x82\xac\" is not a number\n" + numberHint +
       "csv2sys: 7 problems; OUT.SYS was not written\n"},
      {"the table of names and the legend", nullptr, "id,wei\x1b[8mght,g\n1,2,a\x1b[5m\n2,3,b\x9b\n", "in.csv",
       {"--shorten", "--code-text"}, "OUT.SYS", 0,
       "Names of the variables:\n"
       "  wei?[8mght  WEI8MGHT\n"
       "Legend:\n"
       "  G: 1 = a?[5m, 2 = b?\n",
       ""},
      {"an option's value", nullptr, "x\n1\n", "in.csv", {"--separator", "\x1b\x9b"}, "OUT.SYS", 2, "",
       "csv2sys: --separator takes one character other than a double quote, or tab; not ??\n"},
  };
#ifndef _WIN32
  // Windows allows no control byte in a file's name.
  cases.push_back({"the names of the files", nullptr, "x\n1\n4\x07x\n", "in\x1b[1m.csv", {}, "OUT\x07.SYS", 1, "",
                   "csv2sys: in?[1m.csv, line 3, column 1: \"4?x\" is not a number\n" + numberHint +
                       "csv2sys: 1 problem; OUT?.SYS was not written\n"});
#endif
  for (const Case& c : cases) {
    ToolFolder folder;
    if (c.fixture != nullptr) {
      std::filesystem::copy_file(kFixtures / c.fixture, folder.file(c.input));
    } else {
      writeFile(folder.file(c.input), c.csv);
    }
    std::vector<std::string> arguments = c.options;
    arguments.push_back(c.input);
    arguments.push_back(c.output);
    const ToolRun run = folder.run("csv2sys", arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.label;
    EXPECT_EQ(run.out, c.out) << c.label;
    // A refused option is followed by the usage.
    EXPECT_EQ(run.err.substr(0, c.exitCode == 2 ? c.err.size() : std::string::npos), c.err) << c.label;
  }
}

// USE opens NAME.SYS: a name without an extension takes .SYS, and says so;
// .SYS in small letters is as good (USE finds it too); any other is refused.
TEST(Converter, TheOutputNameEndsInSys) {
  // Each case converts the same one-column file to another output name, then checks the folder's
  // entries. The expected lists are in byte order, capitals before small letters.
  struct NameCase {
    const char* output;
    int exitCode;
    const char* err;
    std::vector<std::string> entries;
  };
  // A name with no extension gains .SYS and a note, with exit 0. A .sys in small letters is kept
  // as given. A .csv name is refused with exit 2, and nothing is written.
  const NameCase cases[] = {
      {"STUDY", 0,
       "csv2sys: note: the output name had no extension: wrote STUDY.SYS (USE opens data files by their names with "
       ".SYS)\n",
       {"STUDY.SYS", "in.csv"}},
      {"study.sys", 0, "", {"in.csv", "study.sys"}},
      {"study.csv", 2,
       "csv2sys: the output study.csv ends in .csv; a data file's name ends in .SYS, as USE opens NAME.SYS: name it "
       "study.SYS\n",
       {"in.csv"}},
  };
  for (const NameCase& c : cases) {
    ToolFolder folder;
    writeFile(folder.file("in.csv"), "x\n1\n");
    const ToolRun run = folder.run("csv2sys", {"in.csv", c.output});
    EXPECT_EQ(run.exitCode, c.exitCode) << c.output;
    EXPECT_EQ(run.err, c.err) << c.output;
    EXPECT_EQ(folder.entries(), c.entries) << c.output;
  }
}

// From the matched set and case status onward, what ESTIMATE prints for the
// file: the data summary, the strata, the iterations and the report.
std::string estimateOf(const std::string& sysBytes, const std::string& model) {
  // The model and STRATUM STRATUM must come before ESTIMATE. The file is written after the harness
  // is built, because its folder is made with it, and before run.
  SessionHarness harness({"USE DATA", model, "STRATUM STRATUM", "ESTIMATE"});
  harness.directory().write("DATA.SYS", sysBytes);
  harness.run();
  const std::string& screen = harness.screen();
  // The cut starts at the last prompt before "records were read.", so the text begins with
  // ESTIMATE's output and leaves out USE and MODEL. If the summary never appears, the whole screen
  // is returned, so a failed comparison shows it.
  const std::size_t summary = screen.find("records were read.");
  if (summary == std::string::npos) return screen;
  return screen.substr(screen.rfind('>', summary));
}

// The converted file and the bundled INFERT.SYS must give the same ESTIMATE text from the summary
// on; the listed rows are then looked for in the converted text.
TEST(Converter, RsInfertFitsAsTheBundledExample) {
  ToolFolder folder;
  std::filesystem::copy_file(kFixtures / "infert_write_csv.csv", folder.file("infert.csv"));
  std::vector<std::string> arguments = kInfertOptions;
  arguments.insert(arguments.end(), {"infert.csv", "INFERT.SYS"});
  const ToolRun run = folder.run("csv2sys", arguments);
  ASSERT_EQ(run.exitCode, 0) << run.err;

  const std::string model = "MODEL CASE = CONSTANT + SPONT + INDUCED";
  const std::string converted = estimateOf(readFile(folder.file("INFERT.SYS")), model);
  const std::string bundled = estimateOf(readFile(kExamples / "INFERT.SYS"), model);
  EXPECT_EQ(converted, bundled);
  // The rows that R's exact conditional likelihood confirms.
  for (const char* line : {"   248 records were read.\r\n",
                           "       There were    83 cases ( 1.0) and   165 controls (  .0).\r\n",
                           "   SPONT          1.9859        .3524         5.6346      .0000\r\n",
                           " INDUCED          1.4090        .3607         3.9062      .0001\r\n"}) {
    // Each expected line ends in CR LF, as the screen shows it, so the line must match whole,
    // spacing included.
    EXPECT_NE(converted.find(line), std::string::npos) << line << converted;
  }
}

// The small matched study of the fixtures in every format that ReadStat
// reads: missing values (AGE, SMOKER), labelled values (SMOKER) and a
// string variable (CLINIC).
const char* const kStudy =
    "SET,CASE,AGE,SMOKER,CLINIC$,WEIGHT\n"
    "1,1,31,1,Athens,61.5\n"
    "1,0,,2,Patras,70.25\n"
    "1,0,29,1,Larissa,58\n"
    "2,0,40,2,Athens,80.125\n"
    "2,1,41,2,Larissa,66\n"
    "2,0,38,1,Athens,59.5\n"
    "3,1,25,1,Patras,72\n"
    "3,0,27,,Patras,64.75\n"
    "4,0,,1,Sparta,55\n"
    "4,0,35,2,Larissa,90.5\n"
    "4,1,36,2,Athens,68\n";

// The same, each set's case first and the clinics coded in sorted order.
const char* const kStudyCoded =
    "SET,CASE,AGE,SMOKER,CLINIC,WEIGHT\n"
    "1,1,31,1,1,61.5\n"
    "1,0,,2,3,70.25\n"
    "1,0,29,1,2,58\n"
    "2,1,41,2,2,66\n"
    "2,0,40,2,1,80.125\n"
    "2,0,38,1,1,59.5\n"
    "3,1,25,1,3,72\n"
    "3,0,27,,3,64.75\n"
    "4,1,36,2,1,68\n"
    "4,0,,1,4,55\n"
    "4,0,35,2,2,90.5\n";

// A statistical-format fixture converted with some options: csv is the expected sys2csv text of
// OUT.SYS, or nullptr when the conversion is refused with exit 1.
struct StatisticalCase {
  const char* file;
  std::vector<std::string> options;
  const char* out;
  const char* err;
  const char* csv;
  std::vector<std::string> comments;
};

// Of the study's four sets, none is split apart, but sets 2 and 4 list a control first. That gives
// "0 of the 4 sets" and "2 more"; kStudyCoded shows the order that results.
const char* const kSortNote =
    "csv2sys: note: sorted by matched set \"SET\", cases first: 0 of the 4 sets had to be brought together, and 2 "
    "more had their cases put first\n";
// Codes CLINIC's texts in sorted order and puts each set's case first, which yields kStudyCoded.
const std::vector<std::string> kCodingOptions = {"--code-text", "--matched", "SET", "--case", "CASE"};

// Without coding options, the string variable CLINIC is renamed CLINIC$ and listed in the names
// table. The fixtures that carry SMOKER's labels print them as the legend, while the xpt and
// sas7bdat runs print none and write no comments.
const StatisticalCase kStatisticalCases[] = {
    {"matched.dta", {}, "Names of the variables:\n  CLINIC  CLINIC$\nLegend:\n  SMOKER: 1 = No, 2 = Yes\n", "", kStudy,
     {"SMOKER: 1 = No, 2 = Yes"}},
    {"matched.sav", {}, "Names of the variables:\n  CLINIC  CLINIC$\nLegend:\n  SMOKER: 1 = No, 2 = Yes\n", "", kStudy,
     {"SMOKER: 1 = No, 2 = Yes"}},
    {"matched.zsav", {}, "Names of the variables:\n  CLINIC  CLINIC$\nLegend:\n  SMOKER: 1 = No, 2 = Yes\n", "",
     kStudy, {"SMOKER: 1 = No, 2 = Yes"}},
    {"matched.por", {}, "Names of the variables:\n  CLINIC  CLINIC$\nLegend:\n  SMOKER: 1 = No, 2 = Yes\n", "", kStudy,
     {"SMOKER: 1 = No, 2 = Yes"}},
    {"matched.xpt", {}, "Names of the variables:\n  CLINIC  CLINIC$\n", "", kStudy, {}},
    {"matched.sas7bdat", {}, "Names of the variables:\n  CLINIC  CLINIC$\n", "", kStudy, {}},
    {"matched.dta", kCodingOptions,
     "Legend:\n  SMOKER: 1 = No, 2 = Yes\n  CLINIC: 1 = Athens, 2 = Larissa, 3 = Patras, 4 = Sparta\n", kSortNote,
     kStudyCoded, {"SMOKER: 1 = No, 2 = Yes", "CLINIC: 1 = Athens, 2 = Larissa, 3 = Patras, 4 = Sparta"}},
    {"matched.sav", kCodingOptions,
     "Legend:\n  SMOKER: 1 = No, 2 = Yes\n  CLINIC: 1 = Athens, 2 = Larissa, 3 = Patras, 4 = Sparta\n", kSortNote,
     kStudyCoded, {"SMOKER: 1 = No, 2 = Yes", "CLINIC: 1 = Athens, 2 = Larissa, 3 = Patras, 4 = Sparta"}},
    // --levels codes a string variable without --code-text, in its order;
    // labelled values keep their codes.
    {"matched.dta", {"--levels", "CLINIC=Sparta,Patras,Larissa,Athens"},
     "Legend:\n  SMOKER: 1 = No, 2 = Yes\n  CLINIC: 1 = Sparta, 2 = Patras, 3 = Larissa, 4 = Athens\n", "",
     "SET,CASE,AGE,SMOKER,CLINIC,WEIGHT\n"
     "1,1,31,1,4,61.5\n"
     "1,0,,2,2,70.25\n"
     "1,0,29,1,3,58\n"
     "2,0,40,2,4,80.125\n"
     "2,1,41,2,3,66\n"
     "2,0,38,1,4,59.5\n"
     "3,1,25,1,2,72\n"
     "3,0,27,,2,64.75\n"
     "4,0,,1,1,55\n"
     "4,0,35,2,3,90.5\n"
     "4,1,36,2,4,68\n",
     {"SMOKER: 1 = No, 2 = Yes", "CLINIC: 1 = Sparta, 2 = Patras, 3 = Larissa, 4 = Athens"}},
    {"matched.dta", {"--levels", "SMOKER=Yes,No"}, "",
     "csv2sys: matched.dta, variable SMOKER: --levels SMOKER: the values of \"SMOKER\" carry labels, and labelled "
     "values keep their codes\n"
     "  hint: leave out --levels SMOKER: the legend gives the label of each code\n"
     "csv2sys: 1 problem; OUT.SYS was not written\n",
     nullptr, {}},
    // SPSS's user-missing values are missing, and so is the label of one;
    // an empty text is missing once texts are coded.
    {"user_missing.sav", {}, "Names of the variables:\n  CLINIC  CLINIC$\n", "",
     "SET,CASE,AGE,CLINIC$\n1,1,31,Athens\n1,0,,\n2,0,45,Patras\n2,1,,Athens\n", {}},
    {"user_missing.sav", kCodingOptions, "Legend:\n  CLINIC: 1 = Athens, 2 = Patras\n",
     "csv2sys: note: sorted by matched set \"SET\", cases first: 0 of the 2 sets had to be brought together, and "
     "1 more had their cases put first\n",
     "SET,CASE,AGE,CLINIC\n1,1,31,1\n1,0,,\n2,1,,1\n2,0,45,2\n", {"CLINIC: 1 = Athens, 2 = Patras"}},
    // Written by R, then the third variable's name emptied (empty_name.R).
    {"empty_name.dta", {}, "",
     "csv2sys: empty_name.dta, variable number 3: the column has no name\n"
     "  hint: give it a name with --rename =NEW (one --rename =NEW for each column without a name, in their "
     "order), or --shorten\n"
     "csv2sys: 1 problem; OUT.SYS was not written\n",
     nullptr, {}},
    {"empty_name.dta", {"--rename", "=AGE"}, "Names of the variables:\n  (column 3)  AGE\n", "",
     "SET,CASE,AGE\n1,1,31\n1,0,40\n2,0,45\n2,1,38\n", {}},
    {"matched.dta", {"--matched", "SET", "--case", "AGE"}, "",
     "csv2sys: --case AGE: no row has \"AGE\" equal to \"1\"\n"
     "  hint: give --case AGE=VALUE with the value that marks the cases\n"
     "csv2sys: matched.dta, record 2, variable AGE: the case status is missing\n"
     "  hint: every row needs \"AGE\": 1 for a case, another value for a control\n"
     "csv2sys: matched.dta, record 9, variable AGE: the case status is missing\n"
     "  hint: every row needs \"AGE\": 1 for a case, another value for a control\n"
     "csv2sys: 3 problems; OUT.SYS was not written\n",
     nullptr, {}},
};

// The Stata, SPSS and SAS files are read through ReadStat, which only the
// Linux build links (it is not built for Windows).
constexpr const char* kWithoutReadStat =
    "this csv2sys was built without ReadStat (as on Windows) and reads CSV files only; "
    "Converter.SaysThatStatisticalFilesNeedTheLinuxBuild checks what it says instead";

// The expected exit code follows csv: 0 when a text is expected, else 1. The label adds the first
// option, so that runs of the same file are told apart.
TEST(Converter, ReadsStataSpssAndSasFiles) {
  // The flag is tested at run time, so the test always compiles, and the build without ReadStat is
  // covered by SaysThatStatisticalFilesNeedTheLinuxBuild.
  if (!PELLUCIDA_CSV2SYS_READS_STATISTICAL_FILES) GTEST_SKIP() << kWithoutReadStat;
  for (const StatisticalCase& c : kStatisticalCases) {
    const std::string label = std::string(c.file) + (c.options.empty() ? "" : " " + c.options.front());
    ToolFolder folder;
    std::filesystem::copy_file(kFixtures / c.file, folder.file(c.file));
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {c.file, "OUT.SYS"});
    const ToolRun run = folder.run("csv2sys", arguments);
    EXPECT_EQ(run.exitCode, c.csv != nullptr ? 0 : 1) << label;
    EXPECT_EQ(run.out, c.out) << label;
    EXPECT_EQ(run.err, c.err) << label;
    if (c.csv == nullptr) {
      EXPECT_EQ(folder.entries(), std::vector<std::string>{c.file}) << label;
      continue;
    }
    // Here the whole sys2csv text is compared, values and empty missing cells included, not only
    // the header.
    const ToolRun back = folder.run("sys2csv", {"OUT.SYS"});
    EXPECT_EQ(back.out, c.csv) << label;
    EXPECT_EQ(sysCommentLines(readFile(folder.file("OUT.SYS"))), c.comments) << label;
  }
}

// A small study that R wrote twice (r_levels.R): with write.csv, its
// factors as texts, and with foreign::write.dta, its factors as labelled
// codes 1, 2, ... in R's order of levels. Given the --levels options that
// the user's guide's R function printed for it, the CSV file takes the
// codes R gives (as.integer of each factor), as the Stata file does; the
// legend of every coded or labelled variable is printed and written.
const char* const kFactorsLegend =
    "  SMOKER: 1 = No, 2 = Yes\n"
    "  DOSE: 1 = none, 2 = low, 3 = high, 4 = very high\n"
    "  PARITY: 1 = 0, 2 = 1, 3 = 2+\n"
    "  REGION: 1 = north, 2 = south, coast, 3 = east \"old\", 4 = West\n";
// Athens and athens are coded apart, the capital one first, because sorted order is byte order.
const char* const kClinicLegend = "  CLINIC: 1 = Athens, 2 = Larissa, 3 = Patras, 4 = athens\n";

// The words of a line as a shell splits it, for a line whose only quoting
// is in single quotes, as R's shQuote writes it.
std::vector<std::string> shellWords(const std::string& line) {
  // A single quote toggles quoting without being kept and marks a word as begun, so '' gives an
  // empty word. Outside quotes, a blank or newline ends the word, and a run of them gives nothing.
  // For example, --levels 'dose=none,low,high,very high' gives two words, the second keeping its
  // blanks.
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (const char c : line) {
    if (c == '\'') {
      quoted = !quoted;
      inWord = true;
    } else if (!quoted && (c == ' ' || c == '\n')) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word.push_back(c);
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

struct RouteRun {
  ToolRun run;
  std::string csv;                    // sys2csv of the output
  std::vector<std::string> comments;  // of the output
};

// The arguments are taken by value so the fixture and OUT.SYS can be appended. sys2csv and the
// comment lines are read only when csv2sys exits 0, and stay empty otherwise.
RouteRun convertFixture(const std::string& fixture, std::vector<std::string> arguments) {
  ToolFolder folder;
  std::filesystem::copy_file(kFixtures / fixture, folder.file(fixture));
  arguments.insert(arguments.end(), {fixture, "OUT.SYS"});
  RouteRun result{folder.run("csv2sys", arguments), "", {}};
  if (result.run.exitCode == 0) {
    result.csv = folder.run("sys2csv", {"OUT.SYS"}).out;
    result.comments = sysCommentLines(readFile(folder.file("OUT.SYS")));
  }
  return result;
}

// Drops the two-blank indent and the newline of each legend line. For example, "  SMOKER: 1 = No,
// 2 = Yes\n" gives "SMOKER: 1 = No, 2 = Yes". Each line of the text is expected to end with a
// newline.
std::vector<std::string> linesOf(const std::string& legend) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < legend.size();) {
    const std::size_t end = legend.find('\n', at);
    lines.push_back(legend.substr(at + 2, end - at - 2));
    at = end + 1;
  }
  return lines;
}

TEST(Converter, RsFactorsKeepTheirOrderFromACsvFileGivenTheirLevels) {
  // The options are read from the fixture and split as a shell would, and the ASSERT pins them
  // down before use. Inside --levels, a level with a comma is put in double quotes, and a quote
  // inside it is doubled, which is how the REGION legend gets "south, coast" and east "old".
  const std::vector<std::string> printedByR = shellWords(readFile(kFixtures / "levels_options.txt"));
  ASSERT_EQ(printedByR,
            (std::vector<std::string>{"--levels", "smoker=No,Yes", "--levels", "dose=none,low,high,very high",
                                      "--levels", "parity=0,1,2+", "--levels",
                                      "region=north,\"south, coast\",\"east \"\"old\"\"\",West"}));
  std::vector<std::string> arguments = {"--code-text"};
  arguments.insert(arguments.end(), printedByR.begin(), printedByR.end());
  const RouteRun csv = convertFixture("levels_write_csv.csv", arguments);
  // The CSV route also codes EXPOSED, whose FALSE and TRUE take 0 and 1, so its legend has one
  // line more than the Stata route's.
  const std::string legend = std::string(kFactorsLegend) + "  EXPOSED: 0 = FALSE, 1 = TRUE\n" + kClinicLegend;
  EXPECT_EQ(csv.run.exitCode, 0);
  EXPECT_EQ(csv.run.out, "Legend:\n" + legend);
  // A level that no row holds keeps its code and only draws a note. EXPOSED and CLINIC have no
  // --levels, so --code-text codes them and csv2sys says so.
  EXPECT_EQ(csv.run.err,
            "csv2sys: note: column 1 has no name: it holds R's row names and is left out\n"
            "csv2sys: note: --levels dose: no row has \"very high\" (code 4)\n"
            "csv2sys: note: EXPOSED and CLINIC were coded by --code-text (see the legend), not in R's order of "
            "levels, which a CSV file does not keep: --levels gives that order\n");
  // Both routes must give the same codes, those of R's as.integer, held in one fixture.
  EXPECT_EQ(csv.csv, readFile(kFixtures / "levels_codes_from_r.csv"));
  EXPECT_EQ(csv.comments, linesOf(legend));
}

TEST(Converter, RsFactorsKeepTheirOrderFromAStataFile) {
  if (!PELLUCIDA_CSV2SYS_READS_STATISTICAL_FILES) GTEST_SKIP() << kWithoutReadStat;
  // No --levels is given here: the Stata file's labelled codes already carry the order, and
  // standard error must stay empty.
  const RouteRun stata = convertFixture("levels_write_dta.dta", {"--code-text"});
  const std::string legend = std::string(kFactorsLegend) + kClinicLegend;
  EXPECT_EQ(stata.run.exitCode, 0);
  EXPECT_EQ(stata.run.out, "Legend:\n" + legend);
  EXPECT_EQ(stata.run.err, "");
  EXPECT_EQ(stata.csv, readFile(kFixtures / "levels_codes_from_r.csv"));
  EXPECT_EQ(stata.comments, linesOf(legend));
}

// infert by the guide's two ways to keep R's order: its write.csv file with
// --levels, and its Stata file from foreign::write.dta. The .SYS files are
// the same to the byte, legend included.
TEST(Converter, RsInfertIsTheSameFromACsvFileWithLevelsAndFromAStataFile) {
  if (!PELLUCIDA_CSV2SYS_READS_STATISTICAL_FILES) GTEST_SKIP() << kWithoutReadStat;
  ToolFolder folder;
  std::filesystem::copy_file(kFixtures / "infert_write_csv.csv", folder.file("infert.csv"));
  std::filesystem::copy_file(kFixtures / "infert_write_dta.dta", folder.file("infert.dta"));
  std::vector<std::string> fromCsv = kInfertLevelsOptions;
  fromCsv.insert(fromCsv.end(), {"infert.csv", "CSV.SYS"});
  ASSERT_EQ(folder.run("csv2sys", fromCsv).exitCode, 0);
  // The Stata file names the pooled stratum with an underscore where the CSV file has a dot, so
  // its --rename differs; the two .SYS files must still match byte for byte.
  const ToolRun stata = folder.run("csv2sys", {"--rename", "education=EDUC", "--rename", "spontaneous=SPONT",
                                               "--rename", "pooled_stratum=POOLSTR", "--matched", "stratum",
                                               "--case", "case", "infert.dta", "STATA.SYS"});
  ASSERT_EQ(stata.exitCode, 0) << stata.err;
  EXPECT_EQ(stata.out,
            "Names of the variables:\n"
            "  education       EDUC\n"
            "  spontaneous     SPONT\n"
            "  pooled_stratum  POOLSTR\n"
            "Legend:\n"
            "  EDUC: 1 = 0-5yrs, 2 = 6-11yrs, 3 = 12+ yrs\n");
  EXPECT_EQ(readFile(folder.file("STATA.SYS")), readFile(folder.file("CSV.SYS")));
}

TEST(Converter, AFileThatIsNotWhatItsNameSaysIsRefused) {
  if (!PELLUCIDA_CSV2SYS_READS_STATISTICAL_FILES) GTEST_SKIP() << kWithoutReadStat;
  ToolFolder folder;
  // Plain text under a .sav name: the extension picks the reader, and reading fails.
  writeFile(folder.file("study.sav"), "not an SPSS file");
  const ToolRun run = folder.run("csv2sys", {"study.sav", "OUT.SYS"});
  EXPECT_EQ(run.exitCode, 1);
  // rfind from position 0 checks that the message begins with this prefix; the reader's own reason
  // follows it and is not compared.
  EXPECT_EQ(run.err.rfind("csv2sys: cannot read study.sav as a SPSS file: ", 0), 0u) << run.err;
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"study.sav"});
}

TEST(Converter, SaysThatStatisticalFilesNeedTheLinuxBuild) {
  // The reverse of ReadsStataSpssAndSasFiles's skip, so exactly one of the two tests runs in any
  // build.
  if (PELLUCIDA_CSV2SYS_READS_STATISTICAL_FILES) {
    GTEST_SKIP() << "this csv2sys was built with ReadStat and reads these files; "
                    "Converter.ReadsStataSpssAndSasFiles checks what it makes of them";
  }
  // Each of these fixtures must be refused with exit 1 and a message naming the build it needs,
  // and must leave only the input in the folder.
  for (const char* file : {"matched.dta", "matched.sav", "matched.xpt"}) {
    ToolFolder folder;
    std::filesystem::copy_file(kFixtures / file, folder.file(file));
    const ToolRun run = folder.run("csv2sys", {file, "OUT.SYS"});
    EXPECT_EQ(run.exitCode, 1) << file;
    EXPECT_NE(run.err.find(" files need the Linux build of csv2sys with ReadStat (libreadstat-dev); this one was "
                           "built without it."),
              std::string::npos)
        << run.err;
    EXPECT_EQ(folder.entries(), std::vector<std::string>{file});
  }
}

}  // namespace
}  // namespace pellucida::testing
