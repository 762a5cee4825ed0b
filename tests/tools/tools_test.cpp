/*
 * Runs the built csv2sys and sys2csv end to end, each in a fresh ToolFolder, and checks exit
 * status, standard output, standard errors and the folder's entries. Round trips of CSV text
 * through a .SYS file must give back the same bytes. Bad input, NaN values and wrong arguments
 * must give their exact messages. Damaged .SYS files come from threeCases, a real csv2sys output
 * cut or altered at offsets derived from its record layout, and must be refused whole, with no
 * output and an earlier one left intact.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tools/tool_runner.h"

namespace pellucida::testing {
namespace {

// Input in the form sys2csv writes: capitals, shortest numbers, missing
// values as empty cells, text quoted only where needed.
const std::string kCanonical =
    "ID,AGE,NAME$,X(1),X(12),WEIGHT\n"
    "1,34,Smith,0.1,-2.5,71.25\n"
    "2,,\"Doe, J.\",,1e+20,68.5\n"
    "3,51,,3.141592653589793,1e-300,\n"
    "4,29,\"say \"\"hi\"\"\",-0,123456789012345,80\n"
    "5,,  lead,6.02214076e+23,,55.125\n";

// The same with values that 4-byte storage keeps exactly.
const std::string kCanonicalFloat =
    "ID,AGE,NAME$,X(1),X(12),WEIGHT\n"
    "1,34,Smith,0.1,-2.5,71.25\n"
    "2,,\"Doe, J.\",,1e+20,68.5\n"
    "3,51,,3.1415927,1e-30,\n"
    "5,,  lead,6.0221406e+23,,55.125\n";

// Each case goes from CSV to .SYS and back twice, to the standard output and to a file, and both
// must equal the input byte for byte. So the canonical texts must already be in sys2csv's form.
TEST(Tools, RoundTripGivesTheInputBack) {
  struct RoundTrip {
    const char* label;
    std::string csv;
    std::vector<std::string> options;
  };
  const RoundTrip cases[] = {
      {"8-byte values", kCanonical, {}},
      {"8-byte values with comments", kCanonical, {"--comment", "A comment, with a comma.", "--comment", "Two."}},
      {"4-byte values", kCanonicalFloat, {"--float"}},
      {"4-byte values with a comment", kCanonicalFloat, {"--comment", "Float data.", "--float"}},
  };
  for (const RoundTrip& c : cases) {
    ToolFolder folder;
    writeFile(folder.file("in.csv"), c.csv);
    std::vector<std::string> arguments = c.options;
    // folder.file gives an ArgumentPath, which turns into the string pushed here, so the tools get
    // full paths rather than names relative to their folder.
    arguments.push_back(folder.file("in.csv"));
    arguments.push_back(folder.file("DATA.SYS"));
    const ToolRun made = folder.run("csv2sys", arguments);
    ASSERT_EQ(made.exitCode, 0) << c.label << ": " << made.err;
    EXPECT_EQ(made.err, "") << c.label;

    const ToolRun toStdout = folder.run("sys2csv", {folder.file("DATA.SYS")});
    ASSERT_EQ(toStdout.exitCode, 0) << c.label << ": " << toStdout.err;
    EXPECT_EQ(toStdout.out, c.csv) << c.label;

    const ToolRun toFile = folder.run("sys2csv", {folder.file("DATA.SYS"), folder.file("back.csv")});
    ASSERT_EQ(toFile.exitCode, 0) << c.label << ": " << toFile.err;
    EXPECT_EQ(toFile.out, "") << c.label;
    EXPECT_EQ(readFile(folder.file("back.csv")), c.csv) << c.label;
    // Only the three named files remain: neither run leaves a temporary file behind.
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"DATA.SYS", "back.csv", "in.csv"})) << c.label;
  }
}

TEST(Tools, BadInputStopsWithLineAndColumnAndLeavesNoFile) {
  struct BadInput {
    const char* label;
    const char* csv;
    const char* message;
  };
  const BadInput cases[] = {
      {"bad name", "AGE,2ND\n1,2\n", "in.csv, line 1, column 2: \"2ND\" is not a legal variable name"},
      {"long row", "AGE,W\n1,2\n3,4,\n", "in.csv, line 3, column 3: the row has 3 values; the header names 2"},
      {"bad number", "AGE,W\n1,2\n3,4x\n", "in.csv, line 3, column 2: \"4x\" is not a number"},
      {"short row", "AGE,W,Z\n1,2,3\n\n4,5\n", "in.csv, line 4, column 3: the row has 2 values; the header names 3"},
  };
  for (const BadInput& c : cases) {
    ToolFolder folder;
    writeFile(folder.file("in.csv"), c.csv);
    const ToolRun run = folder.run("csv2sys", {folder.file("in.csv"), folder.file("OUT.SYS")});
    EXPECT_NE(run.exitCode, 0) << c.label;
    // Only part of the message is matched, so the prefix and any hint around it may change without
    // failing these cases.
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.label << ": " << run.err;
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"in.csv"}) << c.label;
  }
}

TEST(Tools, FailedConversionLeavesAnEarlierOutputAlone) {
  ToolFolder folder;
  // Without --code-text the text x is not converted, so the run fails after the output was opened,
  // and the earlier OUT.SYS must survive.
  writeFile(folder.file("in.csv"), "A\nx\n");
  writeFile(folder.file("OUT.SYS"), "earlier");
  const ToolRun run = folder.run("csv2sys", {folder.file("in.csv"), folder.file("OUT.SYS")});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(readFile(folder.file("OUT.SYS")), "earlier");
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"OUT.SYS", "in.csv"}));
}

TEST(Tools, CommentsOnAFileTooWideForThemAreRefused) {
  ToolFolder folder;
  std::string header = "V1";
  // The header names V1 to V30, thirty variables, one more than the 29 that comments allow; no
  // data rows are needed for the refusal.
  for (int j = 2; j <= 30; ++j) header += ",V" + std::to_string(j);
  writeFile(folder.file("in.csv"), header + "\n");
  const ToolRun run = folder.run("csv2sys", {"--comment", "note", folder.file("in.csv"), folder.file("OUT.SYS")});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("at most 29 variables"), std::string::npos) << run.err;
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"in.csv"});
}

TEST(Tools, UnreadableFilesAreReported) {
  ToolFolder folder;
  writeFile(folder.file("junk.SYS"), "not a data file");
  // A .SYS file that fails to read and an input that does not exist both end with status 1 and
  // leave no output; only junk.SYS remains.
  const ToolRun junk = folder.run("sys2csv", {folder.file("junk.SYS"), folder.file("out.csv")});
  EXPECT_EQ(junk.exitCode, 1);
  EXPECT_NE(junk.err.find("not a readable .SYS data file"), std::string::npos) << junk.err;
  const ToolRun absent = folder.run("csv2sys", {folder.file("absent.csv"), folder.file("OUT.SYS")});
  EXPECT_EQ(absent.exitCode, 1);
  EXPECT_NE(absent.err.find("cannot read"), std::string::npos) << absent.err;
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"junk.SYS"});
}

// The bytes of a .SYS file of two 8-byte variables and three cases, made
// by csv2sys: records of 16 bytes, 18 with their length bytes, then the
// end mark.
std::string threeCases(const ToolFolder& folder) {
  // Both files are removed before returning, so the caller's folder starts empty and its entries
  // checks see only what the caller makes.
  writeFile(folder.file("in.csv"), "A,B\n1,2\n3,4\n5,71.25\n");
  EXPECT_EQ(folder.run("csv2sys", {folder.file("in.csv"), folder.file("MADE.SYS")}).exitCode, 0);
  const std::string bytes = readFile(folder.file("MADE.SYS"));
  std::filesystem::remove(folder.file("MADE.SYS"));
  std::filesystem::remove(folder.file("in.csv"));
  return bytes;
}

TEST(Tools, ADamagedFileIsNotConverted) {
  ToolFolder folder;
  const std::string whole = threeCases(folder);
  ASSERT_GT(whole.size(), 20u);
  // The file ends with one end-mark byte after the third record's 18 bytes, so third is N - 19 for
  // a file of N bytes. That is the record's leading length byte; its values are third + 1 to third
  // + 16, and third + 17 is its trailing length byte.
  const std::size_t third = whole.size() - 1 - 18;  // the third record's leading length byte
  std::string marked = whole;
  marked[third + 17] = 0x11;
  // The three damages: a cut four value bytes into the third record (third + 5 bytes kept), the
  // file without its last byte, and the third record's trailing length byte overwritten.
  const std::pair<const char*, std::string> damaged[] = {
      {"cut in the third record", whole.substr(0, third + 5)},
      {"cut before its end mark", whole.substr(0, whole.size() - 1)},
      {"the third record's trailing length byte changed", marked},
  };
  for (const auto& [label, bytes] : damaged) {
    writeFile(folder.file("D.SYS"), bytes);
    writeFile(folder.file("old.csv"), "earlier");
    // Only the cut of the last byte keeps all three records whole, so it is reported at record 4,
    // where the end mark should be; the other two are reported at record 3.
    const std::string says = std::string("sys2csv: D.SYS: the file is damaged at case record ") +
                             (bytes.size() == whole.size() - 1 ? "4" : "3") +
                             " (cut short, or a record that does not match its length marks): nothing was converted\n";
    const ToolRun toStdout = folder.run("sys2csv", {"D.SYS"});
    EXPECT_EQ(toStdout.exitCode, 1) << label;
    EXPECT_EQ(toStdout.out, "") << label;
    EXPECT_EQ(toStdout.err, says) << label;
    const ToolRun toFile = folder.run("sys2csv", {"D.SYS", "old.csv"});
    EXPECT_EQ(toFile.exitCode, 1) << label;
    EXPECT_EQ(toFile.err, says) << label;
    EXPECT_EQ(readFile(folder.file("old.csv")), "earlier") << label;
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"D.SYS", "old.csv"})) << label;
  }
}

// An end mark before the end of the file would leave the records after
// it unconverted: a length byte overwritten by the mark, a second file
// appended. Only end-of-file padding may follow the mark.
TEST(Tools, AFileWithMoreAfterItsEndMarkIsNotConverted) {
  ToolFolder folder;
  const std::string whole = threeCases(folder);
  ASSERT_GT(whole.size(), 20u);
  std::string endMarkBefore = whole;
  // The mark put in place of the third record's leading length byte has that record's bytes and
  // the real end mark still after it.
  endMarkBefore[whole.size() - 1 - 18] = static_cast<char>(0x82);  // the third record's leading length byte
  const std::pair<std::string, std::string> damaged[] = {
      {endMarkBefore, "3"},
      {whole + whole, "4"},
  };
  for (const auto& [bytes, record] : damaged) {
    writeFile(folder.file("D.SYS"), bytes);
    writeFile(folder.file("old.csv"), "earlier");
    const std::string says = "sys2csv: D.SYS: the file is damaged at case record " + record +
                             " (an end mark with more of the file after it): nothing was converted\n";
    const ToolRun toStdout = folder.run("sys2csv", {"D.SYS"});
    EXPECT_EQ(toStdout.exitCode, 1) << record;
    EXPECT_EQ(toStdout.out, "") << record;
    EXPECT_EQ(toStdout.err, says) << record;
    const ToolRun toFile = folder.run("sys2csv", {"D.SYS", "old.csv"});
    EXPECT_EQ(toFile.exitCode, 1) << record;
    EXPECT_EQ(toFile.err, says) << record;
    EXPECT_EQ(readFile(folder.file("old.csv")), "earlier") << record;
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"D.SYS", "old.csv"})) << record;
  }
  // Padding after the end mark (three bytes of one value, then two zero bytes) is accepted, and
  // the three cases convert as made.
  writeFile(folder.file("D.SYS"), whole + std::string(3, '\x1a') + std::string(2, '\0'));
  const ToolRun padded = folder.run("sys2csv", {"D.SYS"});
  EXPECT_EQ(padded.exitCode, 0);
  EXPECT_EQ(padded.out, "A,B\n1,2\n3,4\n5,71.25\n");
  EXPECT_EQ(padded.err, "");
}

TEST(Tools, ValuesThatAreNotNumbersAreConvertedAsMissing) {
  ToolFolder folder;
  std::string bytes = threeCases(folder);
  // 71.25 as a little-endian double, made a NaN.
  const std::string value("\x00\x00\x00\x00\x00\xd0\x51\x40", 8);
  // find takes the first match, which must be B of the third case for the expected output to hold.
  const std::size_t at = bytes.find(value);
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 8, std::string("\x00\x00\x00\x00\x00\x00\xf8\x7f", 8));
  writeFile(folder.file("D.SYS"), bytes);
  const ToolRun run = folder.run("sys2csv", {"D.SYS"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "A,B\n1,2\n3,4\n5,\n");
  EXPECT_EQ(run.err, "sys2csv: note: D.SYS: 1 value is not a number (NaN or infinite): written as missing, an empty cell\n");
}

TEST(Tools, HelpAndWrongArguments) {
  ToolFolder folder;
  for (const char* tool : {"csv2sys", "sys2csv"}) {
    const ToolRun help = folder.run(tool, {"--help"});
    EXPECT_EQ(help.exitCode, 0) << tool;
    // rfind from position 0 matches only at the start, so the help text must begin with "Usage: "
    // and the tool's name.
    EXPECT_EQ(help.out.rfind(std::string("Usage: ") + tool, 0), 0u) << tool << ": " << help.out;
    EXPECT_EQ(help.err, "") << tool;
  }
  // The rule of the codes, and the way to keep R's order of levels.
  const ToolRun help = folder.run("csv2sys", {"--help"});
  for (const char* said : {"  --levels NAME=LEVEL,LEVEL,...\n",
                           "A CSV file does not keep the order of R's levels of a\nfactor: --levels gives it."}) {
    EXPECT_NE(help.out.find(said), std::string::npos) << said << "\n" << help.out;
  }
  struct WrongCase {
    const char* tool;
    std::vector<std::string> arguments;
  };
  // Each case is a wrong use: a missing or extra path, an unknown option, an option without its
  // value or with a malformed one, or --matched and --case without each other.
  const WrongCase wrong[] = {
      {"csv2sys", {}},
      {"csv2sys", {"only.csv"}},
      {"csv2sys", {"a.csv", "b.SYS", "c"}},
      {"csv2sys", {"--double", "a.csv", "b.SYS"}},
      {"csv2sys", {"a.csv", "b.SYS", "--comment"}},
      {"csv2sys", {"--rename", "AGE", "a.csv", "b.SYS"}},
      {"csv2sys", {"--rename", "=", "a.csv", "b.SYS"}},
      {"csv2sys", {"--rename", "AGE=", "a.csv", "b.SYS"}},
      {"csv2sys", {"--matched", "SET", "a.csv", "b.SYS"}},
      {"csv2sys", {"--case", "CASE", "a.csv", "b.SYS"}},
      {"csv2sys", {"--matched", "SET", "--case", "CASE=", "a.csv", "b.SYS"}},
      {"csv2sys", {"a.csv", "b.SYS", "--matched"}},
      {"csv2sys", {"--levels", "EDUC", "a.csv", "b.SYS"}},
      {"csv2sys", {"--levels", "=low,high", "a.csv", "b.SYS"}},
      {"csv2sys", {"--levels", "EDUC=", "a.csv", "b.SYS"}},
      {"csv2sys", {"--levels", "EDUC=low,\"high", "a.csv", "b.SYS"}},
      {"csv2sys", {"--levels", "EDUC=low\nhigh", "a.csv", "b.SYS"}},
      {"sys2csv", {}},
      {"sys2csv", {"a.SYS", "b.csv", "c"}},
      {"sys2csv", {"-x", "a.SYS"}},
  };
  for (const WrongCase& c : wrong) {
    const ToolRun run = folder.run(c.tool, c.arguments);
    // Status 2 marks a wrong use, apart from the 1 of a failed conversion. The message must carry
    // the usage, and nothing may go to the standard output.
    EXPECT_EQ(run.exitCode, 2) << c.tool << " with " << c.arguments.size() << " arguments";
    EXPECT_NE(run.err.find(std::string("Usage: ") + c.tool), std::string::npos) << c.tool;
    EXPECT_EQ(run.out, "") << c.tool;
  }
  EXPECT_TRUE(folder.entries().empty());
}

}  // namespace
}  // namespace pellucida::testing
