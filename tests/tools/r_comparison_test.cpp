// The files csv2sys makes, as another reader of the format sees them. The
// fixtures hold a CSV, the two .SYS files csv2sys made from it (8-byte
// values, and 4-byte values), the R script that read them with
// foreign::read.systat, and what R read, written as CSV by that script.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "datafile/csv_conversion.h"
#include "tools/tool_runner.h"

namespace pellucida::testing {
namespace {

const std::filesystem::path kFixtures = std::filesystem::path(PELLUCIDA_SOURCE_DIR) / "tests/tools/fixtures";

struct Fixture {
  const char* stem;
  std::vector<std::string> options;  // as the .SYS file was made
  bool fourByte;
};

const Fixture kFixtureFiles[] = {
    {"r_double",
     {"--comment", "Fixture for the comparison with R's foreign::read.systat.", "--comment", "8-byte values."},
     false},
    {"r_float", {"--float", "--comment", "Same data, 4-byte values."}, true},
};

std::vector<CsvRow> parsed(const std::string& text, const std::string& what) {
  std::vector<CsvRow> rows;
  std::vector<ConversionError> problems;
  EXPECT_TRUE(parseCsv(text, rows, problems)) << what << ": " << (problems.empty() ? "" : problems.front().message);
  return rows;
}

// R's names for ours: every character other than a letter, a digit, '.' or
// '_' becomes a '.'.
std::string nameInR(std::string name) {
  for (char& c : name) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!kept) c = '.';
  }
  return name;
}

std::string withoutTrailingBlanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

TEST(ComparisonWithR, FixturesAreWhatCsv2sysMakes) {
  for (const Fixture& fixture : kFixtureFiles) {
    ToolFolder folder;
    std::vector<std::string> arguments = fixture.options;
    arguments.push_back((kFixtures / "r_input.csv").string());
    arguments.push_back(folder.file("made.SYS"));
    const ToolRun made = folder.run("csv2sys", arguments);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(readFile(folder.file("made.SYS")), readFile(kFixtures / (std::string(fixture.stem) + ".SYS")))
        << fixture.stem;
  }
}

TEST(ComparisonWithR, Sys2csvReadsWhatRReads) {
  // R keeps the 4-byte missing code as the number it is, the float nearest
  // to -1.0E36; this program reads it as missing.
  const double fourByteMissing = std::bit_cast<float>(std::uint32_t{0xFB4097CE});
  for (const Fixture& fixture : kFixtureFiles) {
    const std::string stem = fixture.stem;
    ToolFolder folder;
    const ToolRun ours = folder.run("sys2csv", {(kFixtures / (stem + ".SYS")).string()});
    ASSERT_EQ(ours.exitCode, 0) << ours.err;
    const std::vector<CsvRow> oursRows = parsed(ours.out, "sys2csv of " + stem);
    const std::vector<CsvRow> rRows = parsed(readFile(kFixtures / (stem + "_from_r.csv")), "R's " + stem);
    ASSERT_FALSE(oursRows.empty());
    ASSERT_EQ(oursRows.size(), rRows.size()) << stem;
    ASSERT_EQ(oursRows.size(), 6u) << stem;

    const std::vector<CsvField>& names = oursRows.front().fields;
    ASSERT_EQ(names.size(), rRows.front().fields.size()) << stem;
    for (std::size_t j = 0; j < names.size(); ++j) {
      EXPECT_EQ(nameInR(names[j].text), rRows.front().fields[j].text) << stem << " column " << j + 1;
    }

    int missingSeen = 0;
    for (std::size_t r = 1; r < oursRows.size(); ++r) {
      ASSERT_EQ(oursRows[r].fields.size(), names.size()) << stem << " row " << r;
      ASSERT_EQ(rRows[r].fields.size(), names.size()) << stem << " row " << r;
      for (std::size_t j = 0; j < names.size(); ++j) {
        const std::string& mine = oursRows[r].fields[j].text;
        const std::string& theirs = rRows[r].fields[j].text;
        const std::string where = stem + " row " + std::to_string(r) + " " + names[j].text;
        if (names[j].text.ends_with('$')) {
          EXPECT_EQ(mine, withoutTrailingBlanks(theirs)) << where;
          continue;
        }
        if (mine.empty()) {
          ++missingSeen;
          if (fixture.fourByte) {
            ASSERT_EQ(parseCsvNumber(theirs), fourByteMissing) << where;
          } else {
            EXPECT_EQ(theirs, "") << where;
          }
          continue;
        }
        const std::optional<double> value = parseCsvNumber(mine);
        const std::optional<double> rValue = parseCsvNumber(theirs);
        ASSERT_TRUE(value.has_value()) << where << ": " << mine;
        ASSERT_TRUE(rValue.has_value()) << where << ": " << theirs;
        // sys2csv writes a 4-byte value as the shortest text of its float.
        const double stored = fixture.fourByte ? static_cast<double>(static_cast<float>(*value)) : *value;
        EXPECT_EQ(stored, *rValue) << where << ": " << mine << " against R's " << theirs;
      }
    }
    EXPECT_EQ(missingSeen, 6) << stem;  // empty, NA and . cells of r_input.csv
  }
}

}  // namespace
}  // namespace pellucida::testing
