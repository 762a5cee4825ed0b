/*
 * Checks conversion between comma-separated text and .SYS data files: the rules for variable
 * names, the CSV parser, number reading and writing, the exact bytes written, and reading in both
 * directions. Most tests give text to convertCsvToSys and write into a StringByteSink. They then
 * compare the bytes, or read them back with readSysHeader and readSysRecord through a
 * memory-backed UnformattedRecordFile. Refusals are checked for their line, column, message and
 * hint, and for leaving the output empty. convertSysToCsv is checked by round trips that must
 * return the same text.
 */
#include "datafile/csv_conversion.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "datafile/sys_file_reader.h"
#include "program_limits.h"
#include "platform/byte_io.h"

namespace pellucida {
namespace {

// The problems of a report, one to a line, for the messages of failed checks.
std::string listed(const std::vector<ConversionError>& problems) {
  // Each line is line:column, a space, then the message; a problem with no place shows as 0:0.
  std::string text;
  for (const ConversionError& problem : problems) {
    text += std::to_string(problem.line) + ":" + std::to_string(problem.column) + " " + problem.message + "\n";
  }
  return text;
}

TEST(LayoutVariableName, LegalNamesTakeTheColumnLayout) {
  struct NameCase {
    const char* typed;
    const char* laidOut;
    const char* plain;
  };
  // The laid-out form right-aligns the base name in the first eight of twelve columns and puts any
  // subscript or $ after them. So "AGE" gets five blanks before it and four after, and "X(3)" gets
  // seven before and one after. Lower case is raised.
  const NameCase cases[] = {
      {"AGE", "     AGE    ", "AGE"},
      {"age", "     AGE    ", "AGE"},
      {"X(3)", "       X(3) ", "X(3)"},
      {"x(12)", "       X(12)", "X(12)"},
      {"X(0)", "       X(0) ", "X(0)"},
      {"NAME$", "    NAME$   ", "NAME$"},
      {"ABCDEFGH", "ABCDEFGH    ", "ABCDEFGH"},
      {"ABCDEFGH(99)", "ABCDEFGH(99)", "ABCDEFGH(99)"},
      {"ABCDEFGH$", "ABCDEFGH$   ", "ABCDEFGH$"},
      {"A_1", "     A_1    ", "A_1"},
  };
  for (const NameCase& c : cases) {
    const std::optional<VariableName> name = dataFileVariableName(c.typed);
    ASSERT_TRUE(name.has_value()) << c.typed;
    EXPECT_EQ(nameText(*name), c.laidOut) << c.typed;
    EXPECT_EQ(plainVariableName(*name), c.plain) << c.typed;
  }
}

TEST(LayoutVariableName, IllegalNamesAreRefused) {
  // Each one breaks a single rule. The broken rules are: a leading digit or underscore; more than
  // eight letters; a subscript that has a leading zero, is above 99, is empty, unclosed or
  // unopened, or is not digits; a $ after a subscript or inside the name; and a character that is
  // not a letter, digit or underscore.
  const char* cases[] = {"",      "9AB",    "_A",    "ABCDEFGHI", "X(05)", "X(100)", "X1)",  "X()",
                         "A-B",   "A B",    "X(3)$", "$",         "A$B",   "X(3",    "(3)",  "ABCDEFGHI$",
                         "É",     "X(a)",   "X)"};
  for (const char* typed : cases) EXPECT_FALSE(dataFileVariableName(typed).has_value()) << '"' << typed << '"';
}

TEST(ParseCsv, QuotedFieldsLineEndsAndPlaces) {
  // One text holds a byte-order mark, CRLF line ends, a blank line, a quoted line end and a last
  // line with no line end.
  const std::string text =
      "\xEF\xBB\xBF"
      "A,B$,C\r\n"
      "1,\"x, y\",\"say \"\"hi\"\"\"\r\n"
      "\n"
      "2,\"two\nlines\",\n"
      "3,,";
  std::vector<CsvRow> rows;
  std::vector<ConversionError> problems;
  ASSERT_TRUE(parseCsv(text, rows, problems)) << listed(problems);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].fields[0].text, "A");
  EXPECT_EQ(rows[1].fields[1].text, "x, y");
  EXPECT_EQ(rows[1].fields[2].text, "say \"hi\"");
  EXPECT_EQ(rows[2].line, 4);
  EXPECT_EQ(rows[2].fields[1].text, "two\nlines");
  EXPECT_EQ(rows[2].fields[2].text, "");
  EXPECT_EQ(rows[2].fields.size(), 3u);
  EXPECT_EQ(rows[3].line, 6);  // the quoted line end counts
  EXPECT_EQ(rows[3].fields.size(), 3u);
  // column counts fields, not characters: the third field of "3,," is column 3.
  EXPECT_EQ(rows[3].fields[2].column, 3);
}

TEST(ParseCsv, MalformedQuoting) {
  struct QuoteCase {
    const char* text;
    int line, column;
  };
  // Each case goes wrong in the second field of the second line: a quote that is never closed,
  // text after a closing quote, and a quote inside an unquoted field.
  const QuoteCase cases[] = {
      {"A,B\n1,\"open\n", 2, 2},
      {"A,B\n1,\"x\"y\n", 2, 2},
      {"A,B\n1,x\"y\n", 2, 2},
  };
  for (const QuoteCase& c : cases) {
    std::vector<CsvRow> rows;
    std::vector<ConversionError> problems;
    EXPECT_FALSE(parseCsv(c.text, rows, problems)) << c.text;
    ASSERT_EQ(problems.size(), 1u) << c.text << listed(problems);
    EXPECT_EQ(problems[0].line, c.line) << c.text;
    EXPECT_EQ(problems[0].column, c.column) << c.text;
    // Every problem must carry a hint as well as its message.
    EXPECT_FALSE(problems[0].hint.empty()) << c.text;
  }
}

TEST(ParseCsvNumber, WhatCountsAsANumber) {
  struct NumberCase {
    const char* cell;
    std::optional<double> value;
  };
  // Spaces around a number, a leading + and a leading point are accepted. Words, trailing text,
  // infinities, NaN, values beyond double range such as 1e400, empty cells, two signs, inner
  // spaces and hex are refused.
  const NumberCase cases[] = {
      {"1.5", 1.5},       {" 2 ", 2.0},         {"+3", 3.0},           {"-1e-5", -1e-5},
      {".5", 0.5},        {"1E+20", 1e20},      {"0.1", 0.1},          {"abc", std::nullopt},
      {"1.5x", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt}, {"1e400", std::nullopt},
      {"", std::nullopt}, {"+-1", std::nullopt}, {"1 2", std::nullopt}, {"0x10", std::nullopt},
  };
  for (const NumberCase& c : cases) EXPECT_EQ(parseCsvNumber(c.cell), c.value) << '"' << c.cell << '"';
}

TEST(FormatCsvNumber, ShortestTextThatReadsBack) {
  // With true, the text is the shortest that reads back at float precision.
  EXPECT_EQ(formatCsvNumber(0.1, false), "0.1");
  EXPECT_EQ(formatCsvNumber(1.0, false), "1");
  EXPECT_EQ(formatCsvNumber(static_cast<double>(0.1f), true), "0.1");
  // With false, the float 0.1 widened to double needs all seventeen digits to read back exactly.
  EXPECT_EQ(formatCsvNumber(static_cast<double>(0.1f), false), "0.10000000149011612");
  const double values[] = {1.0 / 3.0, -2.5e-300, 6.02214076e23, 123456789.125, 5e-324, 1.7976931348623157e308};
  for (const double value : values) {
    EXPECT_EQ(parseCsvNumber(formatCsvNumber(value, false)), value) << value;
    const double widened = static_cast<float>(value);
    // Values that become 0 or infinity as floats are skipped: 5e-324 and -2.5e-300 become zero,
    // and 1.7976931348623157e308 becomes infinity.
    if (widened != 0.0 && std::isfinite(widened)) {
      EXPECT_EQ(static_cast<float>(*parseCsvNumber(formatCsvNumber(widened, true))), static_cast<float>(widened))
          << value;
    }
  }
}

TEST(QuoteCsvField, QuotesOnlyWhenNeeded) {
  // Text is quoted only when it holds a comma, a quote or a line end, and any quote inside is
  // doubled.
  EXPECT_EQ(quoteCsvField("plain text"), "plain text");
  EXPECT_EQ(quoteCsvField("a,b"), "\"a,b\"");
  EXPECT_EQ(quoteCsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(quoteCsvField("two\nlines"), "\"two\nlines\"");
}

// The exact bytes of a small file: one numeric and one text variable, one
// case, 8-byte values.
TEST(ConvertCsvToSys, ExactBytesOfASmallFile) {
  StringByteSink out;
  ConversionReport report;
  ASSERT_TRUE(convertCsvToSys("a,b$\n1.5,xy\n", {}, out, report)) << listed(report.problems);
  const std::string expected = std::string("K", 1) +                                   // file mark
                               std::string("\x06\x02\x00\x01\x00\x02\x00\x06", 8) +    // NV 2, type 1, precision 2
                               "\x0C" "       A    " "\x0C" +                          // name A
                               "\x0C" "       B$   " "\x0C" +                          // name B$
                               std::string("\x14\x00\x00\x00\x00\x00\x00\xF8\x3F", 9) +  // 1.5
                               "xy          " "\x14" +                                 // text, blank-padded
                               "\x82";
  EXPECT_EQ(out.text(), expected);
}

TEST(ConvertCsvToSys, FourByteMissingCodeAndCommentBlock) {
  ConversionOptions options;
  options.fourByte = true;
  options.comments = {"first line", "second line"};
  StringByteSink out;
  ConversionReport report;
  ASSERT_TRUE(convertCsvToSys("X\nNA\n", options, out, report)) << listed(report.problems);
  const std::string& bytes = out.text();
  // Comment header with precision 0, two comments, the closing "$" record.
  EXPECT_EQ(bytes.substr(1, 8), std::string("\x06\x01\x00\x01\x00\x00\x00\x06", 8));
  EXPECT_EQ(bytes.substr(9, 74), "\x48" "first line" + std::string(62, ' ') + "\x48");
  EXPECT_EQ(bytes.substr(157, 74), "\x48" "$" + std::string(71, ' ') + "\x48");
  EXPECT_EQ(bytes.substr(231, 8), std::string("\x06\x01\x00\x01\x00\x01\x00\x06", 8));
  // The case: the 4-byte missing code.
  EXPECT_EQ(bytes.substr(bytes.size() - 7), std::string("\x04\xCE\x97\x40\xFB\x04\x82", 7));
}

// What a converted file reads as: names in directory order, values by kind.
TEST(ConvertCsvToSys, ReadsBackThroughTheReader) {
  const std::string csv =
      "id,name$,x(2),w\n"
      "1,Ann,0.1,NA\n"
      "2,\"Lee, B\",.,-7\n"
      "3,,,1e36\n";
  // Every check runs once for 8-byte values and once for 4-byte values. asStored rounds an
  // expected value through float for the 4-byte file, where 0.1 and 1e36 are not kept exactly.
  for (const bool fourByte : {false, true}) {
    ConversionOptions options;
    options.fourByte = fourByte;
    StringByteSink out;
    ConversionReport report;
    ASSERT_TRUE(convertCsvToSys(csv, options, out, report)) << listed(report.problems);
    UnformattedRecordFile file(std::make_unique<MemoryByteSource>(out.text()));
    VariableDirectory directory;
    ASSERT_TRUE(readSysHeader(file, directory));
    EXPECT_EQ(directory.variableCount, 4);
    EXPECT_EQ(directory.fileType, 1);
    EXPECT_EQ(directory.precision, fourByte ? 1 : 2);
    EXPECT_EQ(nameText(directory.name(3)), "       X(2) ");
    // values and text are indexed from 0 in directory order, so text[1] is name$ and values[3] is
    // w.
    std::array<double, kMaxVariables> values{};
    CharacterValues text{};
    const auto asStored = [&](double v) { return fourByte ? static_cast<double>(static_cast<float>(v)) : v; };

    ASSERT_TRUE(readSysRecord(file, directory, values, text));
    EXPECT_EQ(values[0], 1.0);
    EXPECT_EQ(nameText(text[1]), "Ann         ");
    EXPECT_EQ(values[2], asStored(0.1));
    // "NA", "." and an empty numeric cell all read back as kMissingValue, and an empty text cell
    // reads as twelve blanks.
    EXPECT_EQ(values[3], kMissingValue);
    ASSERT_TRUE(readSysRecord(file, directory, values, text));
    EXPECT_EQ(nameText(text[1]), "Lee, B      ");
    EXPECT_EQ(values[2], kMissingValue);
    EXPECT_EQ(values[3], -7.0);
    ASSERT_TRUE(readSysRecord(file, directory, values, text));
    EXPECT_EQ(nameText(text[1]), std::string(12, ' '));
    EXPECT_EQ(values[2], kMissingValue);
    EXPECT_EQ(values[3], asStored(1e36));
    // The three cases are followed by the end of the file.
    EXPECT_FALSE(readSysRecord(file, directory, values, text));
  }
}

TEST(ConvertCsvToSys, RefusalsNameTheLineAndColumn) {
  // Thirty names make the smallest file too large for comments, and tooManyNames is one past
  // kMaxVariables.
  const std::string thirtyNames = [] {
    std::string header;
    for (int j = 1; j <= 30; ++j) header += (j > 1 ? ",V" : "V") + std::to_string(j);
    return header + "\n";
  }();
  const std::string tooManyNames = [] {
    std::string header;
    for (int j = 1; j <= kMaxVariables + 1; ++j) header += (j > 1 ? ",V" : "V") + std::to_string(j);
    return header + "\n";
  }();
  struct RefusalCase {
    const char* label;
    std::string csv;
    bool fourByte;
    std::vector<std::string> comments;
    int line, column;
    const char* message;
  };
  const RefusalCase cases[] = {
      {"bad name", "AGE,9X,Y\n1,2,3\n", false, {}, 1, 2, "\"9X\" is not a legal variable name"},
      {"name too long", "ABCDEFGHI\n1\n", false, {}, 1, 1, "\"ABCDEFGHI\" is not a legal variable name"},
      {"same name twice", "AGE,X,age\n1,2,3\n", false, {}, 1, 3, "\"AGE\" is already the name of column 1"},
      {"bad number", "A,B\n1,2\n3,x4\n", false, {}, 3, 2, "\"x4\" is not a number"},
      {"short row", "A,B,C\n1,2,3\n4,5\n", false, {}, 3, 3, "the row has 2 values; the header names 3 variables"},
      {"long row", "A,B\n1,2,3\n", false, {}, 2, 3, "the row has 3 values; the header names 2 variables"},
      {"text too long", "T$\nthirteen char\n", false, {}, 2, 1,
       "the text \"thirteen char\" is longer than 12 characters"},
      {"too large for 4-byte values", "A\n1e39\n", true, {}, 2, 1, "\"1e39\" is too large for 4-byte values"},
      {"no header", "\n\n", false, {}, 1, 0, "there is no header row of variable names"},
      {"unclosed quote", "A\n\"1\n", false, {}, 2, 1, "the quoted field has no closing quote"},
      {"more than 200 columns", tooManyNames, false, {}, 1, kMaxVariables + 1,
       "more than 200 columns; a data file holds at most 200 variables"},
      {"comments with 30 variables", thirtyNames, false, {"note"}, 0, 0,
       "comments need a file of at most 29 variables (readers refuse the comment block of a larger one); this "
       "file has 30"},
      {"comment longer than 72", "A\n1\n", false, {std::string(73, 'c')}, 0, 0, nullptr},
      {"comment beginning with $", "A\n1\n", false, {"$ends"}, 0, 0,
       "comment \"$ends\" begins with '$', which would end the comments early"},
  };
  for (const RefusalCase& c : cases) {
    ConversionOptions options;
    options.fourByte = c.fourByte;
    options.comments = c.comments;
    StringByteSink out;
    ConversionReport report;
    EXPECT_FALSE(convertCsvToSys(c.csv, options, out, report)) << c.label;
    ASSERT_EQ(report.problems.size(), 1u) << c.label << "\n" << listed(report.problems);
    const ConversionError& error = report.problems.front();
    EXPECT_EQ(error.line, c.line) << c.label;
    EXPECT_EQ(error.column, c.column) << c.label;
    // A null message leaves the text of the 73-character comment case unchecked, but its place and
    // hint are still checked.
    if (c.message != nullptr) {
      EXPECT_EQ(error.message, c.message) << c.label;
    }
    EXPECT_FALSE(error.hint.empty()) << c.label;
    // A refused conversion writes no bytes at all.
    EXPECT_EQ(out.text(), "") << c.label;
  }
}

// This is the edge next to the 30-variable refusal: 29 variables with a comment of the full 72
// characters are accepted.
TEST(ConvertCsvToSys, TwentyNineVariablesMayHaveComments) {
  std::string csv;
  for (int j = 1; j <= 29; ++j) csv += (j > 1 ? ",V" : "V") + std::to_string(j);
  csv += "\n";
  ConversionOptions options;
  options.comments = {std::string(72, 'c')};
  StringByteSink out;
  ConversionReport report;
  ASSERT_TRUE(convertCsvToSys(csv, options, out, report)) << listed(report.problems);
  UnformattedRecordFile file(std::make_unique<MemoryByteSource>(out.text()));
  VariableDirectory directory;
  ASSERT_TRUE(readSysHeader(file, directory));
  EXPECT_EQ(directory.variableCount, 29);
}

TEST(ConvertSysToCsv, HeaderMissingValuesAndText) {
  // The text is already in the form the writer produces, so the round trip must return it byte for
  // byte. That form has upper-case names, missing numbers as empty cells, leading blanks in text
  // kept, 1e+36 with its sign, and the smallest subnormal 5e-324.
  const std::string csv =
      "ID,NAME$,X(2),W\n"
      "1,\"Lee, B\",0.1,\n"
      "2,  lead,,-7\n"
      "3,,1e+36,5e-324\n";
  StringByteSink sys;
  ConversionReport report;
  ASSERT_TRUE(convertCsvToSys(csv, {}, sys, report)) << listed(report.problems);
  UnformattedRecordFile file(std::make_unique<MemoryByteSource>(sys.text()));
  StringByteSink back;
  std::string reason;
  ASSERT_TRUE(convertSysToCsv(file, back, reason)) << reason;
  EXPECT_EQ(back.text(), csv);
}

TEST(ConvertSysToCsv, ALoneMissingCellIsNotAnEmptyLine) {
  StringByteSink sys;
  ConversionReport report;
  ASSERT_TRUE(convertCsvToSys("X\n1\nNA\n2\n", {}, sys, report)) << listed(report.problems);
  UnformattedRecordFile file(std::make_unique<MemoryByteSource>(sys.text()));
  StringByteSink back;
  std::string reason;
  ASSERT_TRUE(convertSysToCsv(file, back, reason)) << reason;
  // A single missing cell is written as "" because the parser skips a blank line, and the case
  // would be lost.
  EXPECT_EQ(back.text(), "X\n1\n\"\"\n2\n");
  // And it reads back as a missing value, not as a skipped line.
  StringByteSink again;
  ConversionReport againReport;
  ASSERT_TRUE(convertCsvToSys(back.text(), {}, again, againReport)) << listed(againReport.problems);
  // The re-read text converts to the same bytes as the first conversion.
  EXPECT_EQ(again.text(), sys.text());
}

TEST(ConvertSysToCsv, UnreadableFileIsRefused) {
  // Text that is not a data file gives exactly this reason and no output.
  UnformattedRecordFile file(std::make_unique<MemoryByteSource>(std::string_view("not a data file")));
  StringByteSink back;
  std::string reason;
  EXPECT_FALSE(convertSysToCsv(file, back, reason));
  EXPECT_EQ(reason, "the file is not a readable .SYS data file");
  EXPECT_EQ(back.text(), "");
}

}  // namespace
}  // namespace pellucida
