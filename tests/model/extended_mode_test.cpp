// Sessions under the extended limits: studies beyond the fixed limits
// against R's exact fits, the same bytes as the default on data within the
// limits, the table of stratum shapes, widened counts and the memory
// ceiling.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/csv_conversion.h"
#include "support/expected_output.h"
#include "model/printed_comparison.h"
#include "platform/byte_io.h"
#include "support/sys_fixture.h"

namespace pellucida::testing {
namespace {

const ProgramLimits kExtended = extendedLimits(1ULL << 30);

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string sysFromCsv(const std::string& csv) {
  StringByteSink sys;
  ConversionReport report;
  EXPECT_TRUE(convertCsvToSys(csv, ConversionOptions{}, sys, report))
      << (report.problems.empty() ? "" : report.problems.front().message);
  return sys.text();
}

// A MODEL command naming `terms` after CONSTANT, continued over as many
// typed lines as it needs (each ends in a comma but the last).
std::vector<std::optional<std::string>> modelLines(const std::vector<std::string>& terms) {
  std::vector<std::optional<std::string>> lines;
  std::string line = "MODEL CASE = CONSTANT";
  for (const std::string& term : terms) {
    if (line.size() + term.size() + 4 > 70) {
      lines.emplace_back(line + ",");
      line.clear();
    }
    line += " + " + term;
  }
  lines.emplace_back(line);
  return lines;
}

std::vector<std::string> numberedTerms(int count) {
  std::vector<std::string> terms;
  // Appended: GCC 12 at -O3 sees a false overlap in "X" + std::to_string(k).
  for (int k = 1; k <= count; ++k) {
    std::string term = "X";
    term += std::to_string(k);
    terms.push_back(term);
  }
  return terms;
}

struct ReferenceShape {
  const char* file;
  const char* key;  // the prefix of its numbers in reference.txt
  int terms;
  bool shapeTable;  // more than 500 strata
};

constexpr ReferenceShape kShapes[] = {
    {"PAIRS", "pairs", 2, true},
    {"RISKSETS", "risksets", 3, false},
    {"WIDE", "wide", 25, false},
};

TEST(ExtendedMode, StudiesBeyondTheFixedLimitsAgreeWithRToEveryPrintedDigit) {
  const std::filesystem::path folder = std::filesystem::path(PELLUCIDA_SOURCE_DIR) / "tests/estimation/reference/extended";
  const Reference reference(folder / "reference.txt");
  for (const ReferenceShape& shape : kShapes) {
    SCOPED_TRACE(shape.file);
    std::vector<std::optional<std::string>> typed = {"USE " + std::string(shape.file)};
    for (auto& line : modelLines(numberedTerms(shape.terms))) typed.push_back(line);
    // The standard errors are those of the iteration before the last step:
    // at the default tolerance a Coef/SE of 16 may still differ from R's in
    // its fourth decimal. A tighter tolerance takes the fit to R's maximum.
    for (const char* line : {"STRATUM STRATUM", "TOL .00000001", "ESTIMATE", "LR", "QUIT"}) typed.emplace_back(line);
    FolderSession run({{std::string(shape.file) + ".SYS", sysFromCsv(readText(folder / (std::string(shape.file) + ".csv")))}},
                      typed, kExtended);
    SetCheck check(0, run.harness.screenAfterStartUp());
    ASSERT_FALSE(check.has("too large")) << run.harness.screenAfterStartUp();
    ASSERT_FALSE(check.has("did not converge"));
    EXPECT_EQ(check.has("    Cases  Controls    Strata"), shape.shapeTable);
    EXPECT_EQ(check.has(" Stratum "), !shape.shapeTable);

    const std::string key = shape.key;
    RFit r;
    r.coefficients = reference.values(key + ".coefficients");
    r.standardErrors = reference.values(key + ".se");
    r.coefSe = reference.values(key + ".coef_se");
    r.coefPValues = reference.values(key + ".coef_p_values");
    r.lower = reference.values(key + ".lower");
    r.upper = reference.values(key + ".upper");
    r.singleLr = reference.values(key + ".lr_terms");
    r.singleLrPValues = reference.values(key + ".lr_terms_p_values");
    r.scoreStatistic = reference.value(key + ".score_statistic");
    r.scorePValue = reference.value(key + ".score_p_value");
    r.lrStatistic = reference.value(key + ".lr_statistic");
    r.lrPValue = reference.value(key + ".lr_p_value");
    ASSERT_EQ(r.coefficients.size(), static_cast<std::size_t>(shape.terms));
    compareReport(check, r);
    // Every term's row and limits, the four statistics and the LR rows.
    EXPECT_EQ(check.compared(), 4 + shape.terms * 12);
    for (const std::string& difference : check.differences()) ADD_FAILURE() << difference;
  }
}

// Everything after the banner's limitations block.
std::string afterStartUp(const std::vector<std::pair<std::string, std::string>>& files,
                         const std::vector<std::optional<std::string>>& typed, const ProgramLimits& limits) {
  FolderSession run(files, typed, limits);
  return run.harness.screenAfterStartUp();
}

// The screen without the fit's step lines.
std::string withoutStepLines(const std::string& screen) {
  std::istringstream lines(screen);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("   Convergence criterion =") == std::string::npos) kept += line + "\n";
  }
  return kept;
}

// The text without the lines that every report of the extended mode adds
// before its statistics: an empty line, the method (maximum likelihood)
// and the log-likelihoods at zero and at the estimate, on the screen or in
// a results file (lines of CR LF).
std::string withoutAddedLines(const std::string& text) {
  const auto content = [](std::string_view line) {
    const std::size_t first = line.find_first_not_of(' ');
    return first == std::string_view::npos ? std::string_view() : line.substr(first);
  };
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(std::string_view(text).substr(start, end - start));
    start = end + 2;
  }
  std::string kept;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const bool added = k + 3 < lines.size() && content(lines[k]).empty() &&
                       content(lines[k + 1]) == "Method: maximum likelihood" &&
                       content(lines[k + 2]).starts_with("Log-likelihood at zero =") &&
                       content(lines[k + 3]).starts_with("Log-likelihood at the estimate =");
    if (added) {
      k += 3;
      continue;
    }
    if (k > 0) kept += "\r\n";
    kept += lines[k];
  }
  return kept;
}

// Whether the extended screen says that the data are separated where the
// default's says only that the fit failed, and agrees with it before and
// after.
bool separationInPlaceOfMessage(const std::string& extended, const std::string& fixed) {
  const std::size_t block = extended.find("The maximum likelihood estimates do not exist: the data are separated.");
  const std::string advice = "PENALTY FIRTH gives finite estimates.\r\n";
  const std::size_t blockEnd = extended.find(advice, block);
  if (block == std::string::npos || blockEnd == std::string::npos) return false;
  for (const std::string message : {"PELLUCIDA did not converge.\r\n", "The information matrix could not be inverted.\r\n"}) {
    const std::size_t at = fixed.find(message);
    if (at == std::string::npos) continue;
    // The one message has an empty line before it, the other none.
    const auto trimmed = [](std::string text) {
      while (text.ends_with("\r\n")) text.resize(text.size() - 2);
      return text;
    };
    return trimmed(extended.substr(0, block)) == trimmed(fixed.substr(0, at)) &&
           extended.substr(blockEnd + advice.size()) == fixed.substr(at + message.size());
  }
  return false;
}

TEST(ExtendedMode, DataWithinTheFixedLimitsPrintTheSameBytesAsTheDefault) {
  const std::filesystem::path examples = std::filesystem::path(PELLUCIDA_SOURCE_DIR) / "examples";
  const std::vector<std::pair<std::string, std::string>> demo = {
      {"INFERT.SYS", readText(examples / "INFERT.SYS")}, {"DEMO.CMD", readText(examples / "DEMO.CMD")}};
  const std::vector<std::optional<std::string>> typed = {"SUBMIT DEMO", "CONTROLS", "ESTIMATE", "LR", "SWITCH ON",
                                                         "TOL .01", "ESTIMATE", "QUIT"};
  FolderSession fixed(demo, typed, kFixedLimits);
  FolderSession extended(demo, typed, kExtended);
  const std::string screen = fixed.harness.screenAfterStartUp();
  EXPECT_NE(screen.find("Likelihood ratio statistic"), std::string::npos);
  // Each report adds its method and log-likelihoods, and nothing else differs.
  EXPECT_NE(extended.harness.screenAfterStartUp(), screen);
  EXPECT_EQ(withoutAddedLines(extended.harness.screenAfterStartUp()), screen);
  EXPECT_EQ(withoutAddedLines(extended.harness.directory().read("DEMO.DAT")), fixed.harness.directory().read("DEMO.DAT"));

  // The reference sets of the tests, every fourth of the 800 random sets.
  const std::filesystem::path sets = std::filesystem::path(PELLUCIDA_SOURCE_DIR) / "tests/model/differential/sets.txt";
  std::istringstream lines(readText(sets));
  std::string line;
  std::string csv;
  std::vector<std::optional<std::string>> commands;
  std::string name;
  bool fourByte = false;
  int compared = 0;
  int halved = 0;
  int separated = 0;
  int number = 0;
  const auto runSet = [&] {
    if (name.empty() || number % 4 != 0) return;
    StringByteSink sys;
    ConversionReport report;
    ConversionOptions options;
    options.fourByte = fourByte;
    ASSERT_TRUE(convertCsvToSys(csv, options, sys, report));
    commands.emplace_back("QUIT");
    const std::vector<std::pair<std::string, std::string>> files = {{name, sys.text()}};
    FolderSession extended(files, commands, kExtended);
    const std::string fixed = afterStartUp(files, commands, kFixedLimits);
    const std::string screen = withoutAddedLines(extended.harness.screenAfterStartUp());
    if (screen.find("The maximum likelihood estimates do not exist") != std::string::npos) {
      // Separated data: named in place of the default's bare message.
      // Halved steps leave the fit at other step lines on the way there,
      // and so does the extended mode's pivot tolerance, which lets the
      // fit follow a term whose information falls towards zero further
      // than the design's 1E-6 of it did.
      EXPECT_TRUE(separationInPlaceOfMessage(withoutStepLines(screen), withoutStepLines(fixed))) << name;
      ++separated;
    } else if (extended.session().lastFit.halvings == 0) {
      // Every step climbed: the same steps, to the same bits.
      EXPECT_EQ(screen, fixed) << name;
    } else if (fixed.find("PELLUCIDA did not converge.") == std::string::npos) {
      // A step that overshot, which the default took and recovered from:
      // halved, the fit reaches the same report by other steps.
      EXPECT_EQ(withoutStepLines(screen), withoutStepLines(fixed)) << name;
      ++halved;
    }
    ++compared;
  };
  bool inData = false;
  while (std::getline(lines, line)) {
    if (line.starts_with("# set ")) {
      runSet();
      std::istringstream words(line.substr(6));
      std::string precision;
      words >> number >> precision;
      fourByte = precision == "float";
      name = "D";
      name += std::to_string(number);
      name += ".SYS";
      csv.clear();
      commands.clear();
      inData = false;
    } else if (line == "# data") {
      inData = true;
    } else if (line == "# end") {
      inData = false;
    } else if (inData) {
      csv += line + "\n";
    } else {
      commands.emplace_back(line);
    }
  }
  runSet();
  EXPECT_EQ(compared, 200);
  EXPECT_GT(halved, 0);  // the sets hold fits whose plain steps overshoot
  EXPECT_GT(separated, 0);
}

// Strata of the shapes given: (cases, controls, how many), one binary and
// one continuous term.
std::string shapedStudy(const std::vector<std::array<int, 3>>& shapes) {
  std::vector<std::vector<double>> rows;
  int stratum = 0;
  for (const auto& [cases, controls, count] : shapes) {
    for (int s = 0; s < count; ++s) {
      ++stratum;
      for (int r = 0; r < cases + controls; ++r) {
        const bool isCase = r < cases;
        rows.push_back({static_cast<double>(stratum), isCase ? 1.0 : 0.0, static_cast<double>((stratum + r) % 2),
                        static_cast<double>((stratum * 7 + r * 3) % 11) + (isCase ? 1.5 : 0.0)});
      }
    }
  }
  return sysFile({"STRATUM", "CASE", "X1", "X2"}, rows);
}

const std::vector<std::optional<std::string>> kFitTwoTerms = {"USE STUDY", "MODEL CASE = CONSTANT + X1 + X2",
                                                              "STRATUM STRATUM", "ESTIMATE", "QUIT"};

TEST(ExtendedMode, ManyStrataShowTheTableOfTheirShapes) {
  const std::string study = shapedStudy({{1, 1, 500}, {1, 3, 40}, {2, 2, 60}});
  const std::string screen = afterStartUp({{"STUDY.SYS", study}}, kFitTwoTerms, kExtended);
  const std::string expected = ">\r\n  1400 records were read."
                               "\r\n     0 were missing one or more study variables."
                               "\r\n  1400 were complete."
                               "\r\n       There were   660 cases ( 1.0) and   740 controls (  .0)."
                               "\r\n"
                               "\r\n    Cases  Controls    Strata"
                               "\r\n        1         1       500"
                               "\r\n        1         3        40"
                               "\r\n        2         2        60"
                               "\r\n"
                               "\r\nConvergence criterion = ";
  EXPECT_NE(screen.find(expected), std::string::npos) << screen;
  EXPECT_NE(screen.find("Likelihood ratio statistic"), std::string::npos);
  // The default refuses the study, as it always has.
  const std::string fixed = afterStartUp({{"STUDY.SYS", study}}, kFitTwoTerms, kFixedLimits);
  EXPECT_NE(fixed.find(">This data set is too large.\r\n\r\n> \r\n"), std::string::npos) << fixed;
  EXPECT_EQ(fixed.find("records were read."), std::string::npos);
}

TEST(ExtendedMode, TheMemoryCeilingRefusesAStudyBeyondItAndABatchGoesOn) {
  // 2,000 pairs: 4,000 rows of two terms take 64,000 bytes, the strata
  // 48,000 more.
  const std::string study = shapedStudy({{1, 1, 2000}});
  const std::vector<std::pair<std::string, std::string>> files = {
      {"STUDY.SYS", study}, {"RUN.CMD", "USE STUDY\nMODEL CASE = CONSTANT + X1 + X2\nSTRATUM STRATUM\nESTIMATE\nLR\n"}};
  const std::vector<std::optional<std::string>> typed = {"SUBMIT RUN", "QUIT"};
  const std::string beyond = afterStartUp(files, typed, extendedLimits(100000));
  EXPECT_NE(beyond.find("\r\nThis data set is too large.\r\n\r\nA base model must be fitted first.\r\n> \r\n"),
            std::string::npos)
      << beyond;
  EXPECT_EQ(beyond.find("records were read."), std::string::npos);
  const std::string within = afterStartUp(files, typed, extendedLimits(1ULL << 20));
  EXPECT_NE(within.find("  4000 were complete."), std::string::npos) << within;
  EXPECT_NE(within.find("\r\n        1         1      2000\r\n"), std::string::npos) << within;
}

// The text with every occurrence of the word taken out.
std::string withoutWord(std::string text, const std::string& word) {
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at)) text.erase(at, word.size());
  return text;
}

TEST(ExtendedMode, ModelsTakeAsManyTermsAsACommandCanName) {
  // 42 single-variable terms, of values in the hundreds of thousands, on
  // 200 records in 50 strata of 4 with 2 cases.
  std::vector<std::string> names = {"STRATUM", "CASE"};
  for (const std::string& term : numberedTerms(42)) names.push_back(term);
  const std::string study = sysFile(names, 200, [](std::size_t k, std::span<double> values) {
    values[0] = static_cast<double>(k / 4 + 1);
    values[1] = k % 4 < 2 ? 1.0 : 0.0;
    for (std::size_t j = 2; j < values.size(); ++j) {
      values[j] = 1.0e5 * static_cast<double>((k * 7919 + j * 104729) % 97) + static_cast<double>(j);
    }
  });
  std::vector<std::optional<std::string>> typed = {"USE STUDY"};
  for (auto& line : modelLines(numberedTerms(42))) typed.push_back(line);
  for (const char* line : {"STRATUM STRATUM", "ESTIMATE", "LR", "QUIT"}) typed.emplace_back(line);
  const std::string extended = afterStartUp({{"STUDY.SYS", study}}, typed, kExtended);
  EXPECT_EQ(extended.find("Too many terms"), std::string::npos);
  // A report with a row for every term, or the message of a fit that
  // failed; never a number that is not finite.
  const bool reported = extended.find("Dependent Variable = ") != std::string::npos;
  const bool declined = extended.find("PELLUCIDA did not converge.") != std::string::npos ||
                        extended.find("The information matrix could not be inverted.") != std::string::npos ||
                        extended.find("The maximum likelihood estimates do not exist") != std::string::npos;
  EXPECT_TRUE(reported || declined) << extended;
  EXPECT_EQ(extended.find("nan"), std::string::npos);
  EXPECT_EQ(withoutWord(extended, "infinity").find("inf"), std::string::npos);
  // The default names its limit.
  const std::string fixed = afterStartUp({{"STUDY.SYS", study}}, typed, kFixedLimits);
  EXPECT_NE(fixed.find("Too many terms in the model.\r\nA maximum of 20 is permitted."), std::string::npos);
}

TEST(ExtendedMode, TermValuesThatAreNotFiniteEndInAMessageOrAFiniteReport) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // 30 strata of 12 (beyond the enumeration) and 600 pairs, with NaN and
  // infinite values in a few records of each kind.
  std::vector<std::vector<double>> rows;
  for (int s = 1; s <= 630; ++s) {
    const int size = s <= 30 ? 12 : 2;
    for (int r = 0; r < size; ++r) {
      double x1 = static_cast<double>((s + r) % 3);
      double x2 = static_cast<double>((s * 5 + r) % 7);
      if (s % 7 == 0 && r == 1) x1 = kNaN;
      if (s % 11 == 0 && r == 0) x2 = kInf;
      if (s % 13 == 0 && r == 1) x2 = -kInf;
      rows.push_back({static_cast<double>(s), r < 2 ? 1.0 : 0.0, x1, x2});
    }
  }
  const std::string screen =
      afterStartUp({{"STUDY.SYS", sysFile({"STRATUM", "CASE", "X1", "X2"}, rows)}},
                   {"USE STUDY", "MODEL CASE = CONSTANT + X1 + X2", "STRATUM STRATUM", "ESTIMATE", "LR", "QUIT"},
                   kExtended);
  const bool reported = screen.find("Dependent Variable = ") != std::string::npos;
  const bool declined = screen.find("PELLUCIDA did not converge.") != std::string::npos ||
                        screen.find("The information matrix could not be inverted.") != std::string::npos;
  EXPECT_TRUE(reported || declined) << screen;
  EXPECT_EQ(screen.find("nan"), std::string::npos);
  EXPECT_EQ(screen.find("inf"), std::string::npos);
}

TEST(ExtendedMode, AStratumOfAMillionRecordsWidensTheCountsAndIsFitted) {
  // One stratum of a million records with three cases and two terms.
  constexpr std::size_t kRecords = 1000000;
  const std::string study = sysFile(
      {"STRATUM", "CASE", "X1", "X2"}, kRecords,
      [](std::size_t k, std::span<double> values) {
        values[0] = 1.0;
        values[1] = k < 3 ? 1.0 : 0.0;
        values[2] = static_cast<double>(k % 2);
        values[3] = static_cast<double>((k * 37) % 101) / 10.0;
      },
      1, 1);
  const std::string screen =
      afterStartUp({{"STUDY.SYS", study}},
                   {"USE STUDY", "MODEL CASE = CONSTANT + X1 + X2", "STRATUM STRATUM", "ESTIMATE", "QUIT"}, kExtended);
  const std::string summary = ">\r\n1000000 records were read."
                              "\r\n     0 were missing one or more study variables."
                              "\r\n1000000 were complete."
                              "\r\n       There were     3 cases ( 1.0) and999997 controls (  .0)."
                              "\r\n"
                              "\r\n Stratum       1"
                              "\r\n   Cases       3"
                              "\r\nControls  999997"
                              "\r\n";
  EXPECT_NE(screen.find(summary), std::string::npos) << screen.substr(0, 600);
  const bool reported = screen.find("Dependent Variable = ") != std::string::npos;
  const bool declined = screen.find("PELLUCIDA did not converge.") != std::string::npos ||
                        screen.find("The information matrix could not be inverted.") != std::string::npos;
  EXPECT_TRUE(reported || declined) << screen;
  EXPECT_EQ(screen.find("nan"), std::string::npos);
}

TEST(ExtendedMode, ATermTooSmallToUseIsSaidToBeSoAndNeverCalledSeparation) {
  // The infertility data with an exposure T, 0 or a tiny value where
  // INDUCED is not 0. As 0/1 it is an ordinary term; at 1E-160 and 1E-310
  // its squares are lost below the smallest doubles. The fit is that of
  // SPONT alone (R: 1.176832057, standard error .2315124528), T at 0 with
  // dots, and a notice says why; the data are not separated, whatever the
  // scale of T.
  std::ifstream in(std::filesystem::path(PELLUCIDA_SOURCE_DIR) / "examples/INFERT.csv");
  std::string line;
  std::getline(in, line);
  std::vector<std::vector<double>> records;
  while (std::getline(in, line)) {
    std::vector<double> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(std::stod(cell));
    records.push_back({fields.at(0), fields.at(1), fields.at(5), fields.at(6) > 0.0 ? 1.0 : 0.0});
  }
  const std::vector<std::optional<std::string>> typed = {"USE STUDY", "MODEL CASE = CONSTANT + SPONT + T",
                                                         "STRATUM STRATUM", "ESTIMATE", "QUIT"};
  for (const double factor : {1e-160, 1e-310}) {
    SCOPED_TRACE(factor);
    std::vector<std::vector<double>> scaled = records;
    for (std::vector<double>& record : scaled) record[3] *= factor;
    FolderSession run({{"STUDY.SYS", sysFile({"STRATUM", "CASE", "SPONT", "T"}, scaled)}}, typed, kExtended);
    const std::string screen = run.harness.screen();
    EXPECT_NE(screen.find("   SPONT          1.1768        .2315         5.0832      .0000"), std::string::npos)
        << screen;
    EXPECT_NE(screen.find("       T           .0000          .              .          ."), std::string::npos);
    EXPECT_EQ(screen.find("separated"), std::string::npos);
    EXPECT_EQ(screen.find("PELLUCIDA did not converge."), std::string::npos);
    EXPECT_EQ(run.harness.errors(),
              "pellucida: the values of T differ within the matched sets by less than 1E-154: too small to use, as "
              "its information, made of their squares, is lost below the smallest numbers of the machine. The fit "
              "leaves it out; multiplied by a power of ten (1E300, say), it can be fitted.\n");
  }
}

}  // namespace
}  // namespace pellucida::testing
