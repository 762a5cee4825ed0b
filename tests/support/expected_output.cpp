/*
 * Builds expected program output for tests and reads what the tests compare against. Lists of
 * lines become screen bytes, where each line is preceded by CRLF, or results-file bytes, where
 * each line ends in CRLF and non-empty lines get one leading blank. Fixed line lists hold the
 * expected assembly summaries, model reports and likelihood-ratio tables for two data sets.
 * Reference reads keyed numbers from a text file; the fixture helpers find and read files under
 * the source tree. sysFileFromCsv converts CSV text to SYS bytes, and outputsOfCommands with
 * FolderSession runs typed commands on a folder of files and splits the screen into each command's
 * output.
 */
#include "support/expected_output.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "datafile/csv_conversion.h"
#include "platform/byte_io.h"

namespace pellucida::testing {

// first is taken by value, so joining never changes the caller's list; tests build whole expected
// outputs such as kInfertAssembly + kInfertReport.
Lines operator+(Lines first, const Lines& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Each line is preceded by CRLF, not followed by it: {"A", "B"} gives "\r\nA\r\nB", and a leading
// empty line gives "\r\n\r\nA...".
std::string onScreen(const Lines& lines) {
  std::string bytes;
  for (const std::string& line : lines) {
    bytes += "\r\n";
    bytes += line;
  }
  return bytes;
}

// Drops only the first CRLF: {"A", "B"} gives "A\r\nB". An empty list makes substr(2) throw
// std::out_of_range.
std::string afterTypedCommand(const Lines& lines) { return onScreen(lines).substr(2); }

std::string inResultsFile(const Lines& lines) {
  std::string bytes;
  // Empty lines stay bare and every line ends in CRLF: {"", "X"} gives "\r\n X\r\n".
  for (const std::string& line : lines) bytes += (line.empty() ? "" : " " + line) + "\r\n";
  return bytes;
}

// The infertility data: 83 matched sets of a case and two controls, some of
// them left short by records with missing values.
const Lines kInfertAssembly = {
    "",
    "   248 records were read.",
    "     6 were missing one or more study variables.",
    "   242 were complete.",
    "       There were    82 cases ( 1.0) and   160 controls (  .0).",
    "",
    " Stratum    1   2   3   4   5   6   7   8   9  10  11  12  13  14  15",
    "   Cases    1   1   1   1   1   1   1   1   1   1   1   0   1   1   1",
    "Controls    0   2   2   2   2   2   1   2   2   2   2   2   2   2   2",
    "",
    " Stratum   16  17  18  19  20  21  22  23  24  25  26  27  28  29  30",
    "   Cases    1   1   1   1   1   1   1   1   1   1   1   1   1   1   1",
    "Controls    2   2   2   2   2   2   2   2   2   2   2   2   2   2   1",
    "",
    " Stratum   31  32  33  34  35  36  37  38  39  40  41  42  43  44  45",
    "   Cases    1   1   1   1   1   1   1   1   1   1   1   1   1   1   1",
    "Controls    2   2   2   2   2   2   2   2   2   2   2   2   2   2   2",
    "",
    " Stratum   46  47  48  49  50  51  52  53  54  55  56  57  58  59  60",
    "   Cases    1   1   1   1   1   1   1   1   1   1   1   1   1   1   1",
    "Controls    2   2   2   2   2   2   2   2   2   1   2   2   2   2   2",
    "",
    " Stratum   61  62  63  64  65  66  67  68  69  70  71  72  73  74  75",
    "   Cases    1   1   1   1   1   1   1   1   1   1   1   1   1   1   1",
    "Controls    2   2   2   2   2   2   2   2   2   2   2   2   2   1   2",
    "",
    " Stratum   76  77  78  79  80  81  82  83",
    "   Cases    1   1   1   1   1   1   1   1",
    "Controls    2   2   2   2   2   2   2   2",
};

// The same records under CONTROLS: the records coded 1 lead each set, so
// they are the controls; counts and codes change places.
const Lines kInfertAssemblyExchanged = {
    "",
    "   248 records were read.",
    "     6 were missing one or more study variables.",
    "   242 were complete.",
    "       There were   160 cases (  .0) and    82 controls ( 1.0).",
    "",
    " Stratum    1   2   3   4   5   6   7   8   9  10  11  12  13  14  15",
    "   Cases    0   2   2   2   2   2   1   2   2   2   2   2   2   2   2",
    "Controls    1   1   1   1   1   1   1   1   1   1   1   0   1   1   1",
    "",
    " Stratum   16  17  18  19  20  21  22  23  24  25  26  27  28  29  30",
    "   Cases    2   2   2   2   2   2   2   2   2   2   2   2   2   2   1",
    "Controls    1   1   1   1   1   1   1   1   1   1   1   1   1   1   1",
    "",
    " Stratum   31  32  33  34  35  36  37  38  39  40  41  42  43  44  45",
    "   Cases    2   2   2   2   2   2   2   2   2   2   2   2   2   2   2",
    "Controls    1   1   1   1   1   1   1   1   1   1   1   1   1   1   1",
    "",
    " Stratum   46  47  48  49  50  51  52  53  54  55  56  57  58  59  60",
    "   Cases    2   2   2   2   2   2   2   2   2   1   2   2   2   2   2",
    "Controls    1   1   1   1   1   1   1   1   1   1   1   1   1   1   1",
    "",
    " Stratum   61  62  63  64  65  66  67  68  69  70  71  72  73  74  75",
    "   Cases    2   2   2   2   2   2   2   2   2   2   2   2   2   1   2",
    "Controls    1   1   1   1   1   1   1   1   1   1   1   1   1   1   1",
    "",
    " Stratum   76  77  78  79  80  81  82  83",
    "   Cases    2   2   2   2   2   2   2   2",
    "Controls    1   1   1   1   1   1   1   1",
};

// The sets of several cases and controls each.
const Lines kMultiAssembly = {
    "",
    "   132 records were read.",
    "     1 were missing one or more study variables.",
    "   131 were complete.",
    "       There were    74 cases ( 1.0) and    57 controls (  .0).",
    "",
    " Stratum  101 102 103 104 105 106 107 108 109 110 111 112 113 114 115",
    "   Cases    5   4   1   3   6   1   1   8   3   6   2   1   1   3   6",
    "Controls    5   6   1   4   2   2   4   1   0   1   1   1   1   3   2",
    "",
    " Stratum  116 117 118 119 120 121 122 123 124",
    "   Cases    1   2   3   1   2   5   3   1   5",
    "Controls    2   1   2   1   2   4   6   1   4",
};

// The lines keep the program's exact column padding, trailing blanks included (as after CASE), so
// any change in width fails the comparison.
const Lines kInfertReport = {
    "",
    "             Score statistic =      46.3863       3 df  (P = .0000)",
    "  Likelihood ratio statistic =      51.0711       3 df  (P = .0000)",
    "",
    "                        Dependent Variable =     CASE    ",
    "",
    "               Coefficient    Standard       Coef/SE    \"P value\"",
    "                                Error",
    "",
    "   SPONT          -.0637       1.8331         -.0348      .9723",
    " INDUCED          1.3379        .3662         3.6534      .0003",
    "     AGE    *",
    "   SPONT           .0645        .0592         1.0906      .2755",
    "",
    "                                 95.0-% Confidence limits",
    "                       Coefficient                     Odds ratio",
    "                lower               upper       lower               upper",
    "                limit               limit       limit               limit",
    "",
    "   SPONT       -3.6566    -.0637    3.5291       .0258     .9383   34.0942",
    " INDUCED         .6201    1.3379    2.0556      1.8592    3.8109    7.8115",
    "     AGE    *",
    "   SPONT        -.0514     .0645     .1805       .9499    1.0667    1.1978",
};

// Signs change in the coefficients, their ratios and limits, and the odds
// ratios become the reciprocals; standard errors, P values and statistics stay.
const Lines kInfertReportExchanged = {
    "",
    "             Score statistic =      46.3863       3 df  (P = .0000)",
    "  Likelihood ratio statistic =      51.0711       3 df  (P = .0000)",
    "",
    "                        Dependent Variable =     CASE    ",
    "",
    "               Coefficient    Standard       Coef/SE    \"P value\"",
    "                                Error",
    "",
    "   SPONT           .0637       1.8331          .0348      .9723",
    " INDUCED         -1.3379        .3662        -3.6534      .0003",
    "     AGE    *",
    "   SPONT          -.0645        .0592        -1.0906      .2755",
    "",
    "                                 95.0-% Confidence limits",
    "                       Coefficient                     Odds ratio",
    "                lower               upper       lower               upper",
    "                limit               limit       limit               limit",
    "",
    "   SPONT       -3.5291     .0637    3.6566       .0293    1.0658   38.7275",
    " INDUCED       -2.0556   -1.3379    -.6201       .1280     .2624     .5379",
    "     AGE    *",
    "   SPONT        -.1805    -.0645     .0514       .8349     .9375    1.0528",
};

const Lines kMultiReport = {
    "",
    "             Score statistic =      26.7809       3 df  (P = .0000)",
    "  Likelihood ratio statistic =      30.0026       3 df  (P = .0000)",
    "",
    "                        Dependent Variable =     CASE    ",
    "",
    "               Coefficient    Standard       Coef/SE    \"P value\"",
    "                                Error",
    "",
    "       X          1.0959        .3389         3.2335      .0012",
    "       G           .0488        .4816          .1013      .9193",
    "       X    *",
    "       G           .4487        .5573          .8052      .4207",
    "",
    "                                 95.0-% Confidence limits",
    "                       Coefficient                     Odds ratio",
    "                lower               upper       lower               upper",
    "                limit               limit       limit               limit",
    "",
    "       X         .4316    1.0959    1.7602      1.5398    2.9919    5.8135",
    "       G        -.8951     .0488     .9926       .4086    1.0500    2.6983",
    "       X    *",
    "       G        -.6436     .4487    1.5410       .5254    1.5663    4.6694",
};

// Only the line after each row ending in '*' carries numbers, so the pair reads as one term with a
// single statistic.
const Lines kInfertLrTable = {
    "",
    "H0:  coeff = 0    lr statistic (1 df)    P-value",
    "    SPONT               .0663            .7967",
    "  INDUCED             25.6042            .0000",
    "      AGE    *",
    "    SPONT             90.5176            .0000",
};

const Lines kMultiLrTable = {
    "",
    "H0:  coeff = 0    lr statistic (1 df)    P-value",
    "        X             20.9472            .0000",
    "        G               .0103            .9190",
    "        X    *",
    "        G              1.0760            .2996",
};

// Blank lines and lines starting with '#' are skipped. The first word is the key and the remaining
// words are parsed with stod, which throws on a word that is not a number. A repeated key adds its
// numbers to the same list, and a key with no numbers gets an empty list. An unreadable file
// records a failure and leaves no keys.
Reference::Reference(const std::filesystem::path& file) {
  std::ifstream in(file);
  EXPECT_TRUE(in.good()) << "cannot read " << file;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#') continue;
    std::istringstream words(line);
    std::string key;
    words >> key;
    std::vector<double>& numbers = values_[key];
    std::string word;
    while (words >> word) numbers.push_back(std::stod(word));
  }
}

// A missing key records a test failure and returns a static empty list, so the caller can go on
// without a dangling reference.
const std::vector<double>& Reference::values(const std::string& key) const {
  static const std::vector<double> kNone;
  const auto found = values_.find(key);
  EXPECT_NE(found, values_.end()) << "no reference value " << key;
  return found == values_.end() ? kNone : found->second;
}

// Exactly one number is expected. With several, the first is returned; with none, 0.0 is returned
// after the failures have been recorded.
double Reference::value(const std::string& key) const {
  const std::vector<double>& numbers = values(key);
  EXPECT_EQ(numbers.size(), 1u) << key;
  return numbers.empty() ? 0.0 : numbers.front();
}

std::filesystem::path fixture(std::string_view name) {
  return std::filesystem::path(PELLUCIDA_SOURCE_DIR) / "tests/model/fixtures" / name;
}

// Binary mode keeps every byte as stored; text mode would translate line endings on Windows.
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
  EXPECT_TRUE(convertCsvToSys(csv, {}, sink, report))
      << (report.problems.empty() ? "" : report.problems.front().message) << " at line "
      << (report.problems.empty() ? 0 : report.problems.front().line);
  return sink.text();
}

// Every '>' starts a new piece, including one inside a command's own output. Piece 0 is the text
// before the first prompt: "A>B>C" gives {"A", "B", "C"}.
std::vector<std::string> outputsOfCommands(const std::string& screen) {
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
  // Files are written before run(), because run processes every typed line in one go.
  for (const auto& [name, bytes] : files) harness.directory().write(name, bytes);
  harness.run();
}

std::string FolderSession::outputBeforeQuit() const {
  const std::vector<std::string> all = outputs();
  EXPECT_GE(all.size(), 3u);
  // Fewer than three pieces records a failure and gives an empty string; otherwise the
  // second-to-last piece is returned.
  return all.size() >= 3 ? all[all.size() - 2] : std::string();
}

}  // namespace pellucida::testing
