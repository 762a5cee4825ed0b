/*
 * Builds the exact bytes the model tests expect and the helpers that produce the program's side to
 * compare. Expected text is assembled as Lines by dataSummaryLines, stratumTableLines, reportLines
 * and lrTableLines, joined with operator+, and only then turned into bytes by onScreen,
 * afterTypedCommand or inResultsFile. Reference holds keyed numbers read from a text file, and the
 * fixture helpers read or convert files from the source tree. FolderSession writes its files and
 * runs its typed commands as it is constructed, and outputsOfCommands cuts a screen into one
 * string per typed command.
 */
#include "model/expected_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "datafile/csv_conversion.h"
#include "platform/byte_io.h"
#include "report/fixed_format.h"

namespace pellucida::testing {

namespace {

// The normal quantile of 0.975, as R gives it.
constexpr double kMultiplier95 = 1.959963984540054;

std::string blanks(int count) { return std::string(static_cast<std::size_t>(count), ' '); }
std::string I(std::int32_t value, int width) { return renderInteger(value, width); }
std::string F(double value, int width, int decimals) { return renderFixed(value, width, decimals); }

}  // namespace

Lines operator+(Lines first, const Lines& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

std::string onScreen(const Lines& lines) {
  std::string bytes;
  // On screen each line loses its first column and is preceded, not followed, by CR LF, and empty
  // lines stay empty: {"", " A"} becomes "\r\n\r\nA".
  for (const std::string& line : lines) bytes += "\r\n" + (line.empty() ? line : line.substr(1));
  return bytes;
}

// Drops the CR LF before the first line, so the text follows straight on from the typed command.
std::string afterTypedCommand(const Lines& lines) { return onScreen(lines).substr(2); }

// A results file keeps every line whole, first column included, and ends each with CR LF. So each
// line stands one column further right than on screen.
std::string inResultsFile(const Lines& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

// An illegal name records a failure but still lays out a default VariableName, so the expected
// text is built anyway.
std::string laidOut(std::string_view base) {
  const std::optional<VariableName> name = layoutVariableName(base);
  if (!name) ADD_FAILURE() << base << " is not a legal variable name";
  return std::string(nameText(name.value_or(VariableName{})));
}

Lines dataSummaryLines(int recordsRead, int complete, int cases, double caseCode, int controls, double controlCode) {
  return {"",
          " " + I(recordsRead, 6) + " records were read.",
          " " + I(recordsRead - complete, 6) + " were missing one or more study variables.",
          " " + I(complete, 6) + " were complete.",
          blanks(7) + " There were" + I(cases, 6) + " cases (" + F(caseCode, 4, 1) + ") and" + I(controls, 6) +
              " controls (" + F(controlCode, 4, 1) + ")."};
}

Lines stratumTableLines(const std::vector<double>& ids, const std::vector<double>& cases,
                        const std::vector<double>& controls) {
  Lines lines;
  // Strata go in blocks of 15 columns, each 4 wide, and each block starts with an empty line. For
  // example, 20 strata give a block of 15 and then one of 5.
  for (std::size_t first = 0; first < ids.size(); first += 15) {
    std::string idLine = "  Stratum ";
    std::string caseLine = "    Cases ";
    std::string controlLine = " Controls ";
    for (std::size_t k = first; k < std::min(first + 15, ids.size()); ++k) {
      idLine += I(static_cast<std::int32_t>(ids.at(k)), 4);
      caseLine += I(static_cast<std::int32_t>(cases.at(k)), 4);
      controlLine += I(static_cast<std::int32_t>(controls.at(k)), 4);
    }
    lines = lines + Lines{"", idLine, caseLine, controlLine};
  }
  return lines;
}

Lines reportLines(const ExpectedFit& fit) {
  // The printed degrees of freedom are the number of coefficients.
  const auto df = static_cast<std::int32_t>(fit.coefficients.size());
  Lines lines = {
      "",
      "              Score statistic = " + F(fit.scoreStatistic, 12, 4) + I(df, 8) + " df  (P =" +
          F(fit.scoreP, 6, 4) + ")",
      "   Likelihood ratio statistic = " + F(fit.lrStatistic, 12, 4) + I(df, 8) + " df  (P =" + F(fit.lrP, 6, 4) +
          ")",
      "",
      blanks(25) + "Dependent Variable = " + laidOut(fit.response),
      "",
      blanks(14) + "  Coefficient    Standard       Coef/SE    \"P value\"",
      blanks(14) + "                   Error",
      "",
  };
  for (const ExpectedCoefficient& c : fit.coefficients) {
    // Each leading factor of a product term gets its own line ending in '*', and the last name
    // carries the numbers.
    for (const std::string& factor : c.leadingFactors) lines.push_back(" " + laidOut(factor) + "*");
    // Coef/SE is worked out here from b and se rather than taken from the fit.
    lines.push_back(" " + laidOut(c.name) + " " + F(c.b, 11, 4) + F(c.se, 13, 4) + F(c.b / c.se, 15, 4) +
                    F(c.p, 11, 4));
  }
  lines = lines + Lines{"",
                        blanks(33) + F(95.0, 5, 1) + "-% Confidence limits",
                        blanks(24) + "Coefficient" + blanks(21) + "Odds ratio",
                        blanks(17) + "lower" + blanks(15) + "upper" + blanks(7) + "lower" + blanks(15) + "upper",
                        blanks(17) + "limit" + blanks(15) + "limit" + blanks(7) + "limit" + blanks(15) + "limit",
                        ""};
  for (const ExpectedCoefficient& c : fit.coefficients) {
    for (const std::string& factor : c.leadingFactors) lines.push_back(" " + laidOut(factor) + "*");
    // The limits are b ± 1.959964·se, and the odds ratios are their exponentials: b = 0.5 and se =
    // 0.1 give 0.3040 and 0.6960.
    const double lo = c.b - kMultiplier95 * c.se;
    const double hi = c.b + kMultiplier95 * c.se;
    lines.push_back(" " + laidOut(c.name) + F(lo, 10, 4) + F(c.b, 10, 4) + F(hi, 10, 4) + blanks(2) +
                    F(std::exp(lo), 10, 4) + F(std::exp(c.b), 10, 4) + F(std::exp(hi), 10, 4));
  }
  return lines;
}

Lines lrTableLines(const ExpectedFit& fit) {
  Lines lines = {"", " H0:  coeff = 0    lr statistic (1 df)    P-value"};
  for (const ExpectedCoefficient& c : fit.coefficients) {
    // The LR table indents names two spaces, where the report uses one.
    for (const std::string& factor : c.leadingFactors) lines.push_back("  " + laidOut(factor) + "*");
    lines.push_back("  " + laidOut(c.name) + " " + F(c.lr, 15, 4) + F(c.lrP, 17, 4));
  }
  return lines;
}

Reference::Reference(const std::filesystem::path& file) {
  std::ifstream in(file);
  EXPECT_TRUE(in.good()) << "cannot read " << file;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#') continue;
    std::istringstream words(line);
    std::string key;
    words >> key;
    // Indexing creates the entry, so a repeated key appends to the numbers already read.
    std::vector<double>& numbers = values_[key];
    std::string word;
    while (words >> word) numbers.push_back(std::stod(word));
  }
}

const std::vector<double>& Reference::values(const std::string& key) const {
  static const std::vector<double> kNone;
  const auto found = values_.find(key);
  // A missing key records a failure and returns a shared empty vector, so the caller can go on.
  EXPECT_NE(found, values_.end()) << "no reference value " << key;
  return found == values_.end() ? kNone : found->second;
}

double Reference::value(const std::string& key) const {
  const std::vector<double>& numbers = values(key);
  EXPECT_EQ(numbers.size(), 1u) << key;
  // The key must hold exactly one number. With none it gives 0.0, and with several it gives the
  // first.
  return numbers.empty() ? 0.0 : numbers.front();
}

std::filesystem::path fixture(std::string_view name) {
  return std::filesystem::path(PELLUCIDA_SOURCE_DIR) / "tests/model/fixtures" / name;
}

std::string readFixture(std::string_view name) {
  std::ifstream in(fixture(name), std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << fixture(name);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string sysFileFromCsv(std::string_view csv) {
  StringByteSink sink;
  ConversionReport report;
  // Uses default conversion options and reports the first problem with its line.
  EXPECT_TRUE(convertCsvToSys(csv, {}, sink, report))
      << (report.problems.empty() ? "" : report.problems.front().message) << " at line "
      << (report.problems.empty() ? 0 : report.problems.front().line);
  return sink.text();
}

std::vector<std::string> outputsOfCommands(const std::string& screen) {
  // Entry 0 holds the start-up text before the first prompt, so entry k is command k. Every '>'
  // byte starts a new entry.
  std::vector<std::string> outputs(1);
  for (const char c : screen) {
    if (c == '>') {
      outputs.emplace_back();
    } else {
      outputs.back().push_back(c);
    }
  }
  return outputs;
}

FolderSession::FolderSession(const std::vector<std::pair<std::string, std::string>>& files,
                             std::vector<std::optional<std::string>> typed, const ProgramLimits& limits)
    : harness(std::move(typed), ordinaryTime(), limits) {
  for (const auto& [name, bytes] : files) harness.directory().write(name, bytes);
  // Runs at construction, so the screen is complete once the object exists.
  harness.run();
}

std::string FolderSession::outputBeforeQuit() const {
  const std::vector<std::string> all = outputs();
  EXPECT_GE(all.size(), 3u);
  // The last entry is the QUIT line, so the one before it is the output of the command typed just
  // before QUIT. With fewer than three entries an empty string is returned.
  return all.size() >= 3 ? all[all.size() - 2] : std::string();
}

}  // namespace pellucida::testing
