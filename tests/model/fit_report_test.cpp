// The printed report of a fit, from a report block filled by hand.
#include "model/fit_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/byte_io.h"

namespace pellucida {
namespace {

VariableName laidOut(std::string_view base) {
  VariableName name;
  name.fill(' ');
  // Blanks the whole name, then right-aligns base in its first 8 columns, so "AGE" lands after 5
  // blanks, as the table rows show; any columns past the eighth stay blank, which is why the
  // dependent-variable line ends in 4 blanks after CASE.
  base.copy(name.data() + (8 - base.size()), base.size());
  return name;
}

// A directory of named variables, position 1 first.
VariableDirectory directoryOf(std::initializer_list<std::string_view> names) {
  VariableDirectory directory;
  // Each name takes the next slot and raises variableCount, so the k-th name listed is names[k-1];
  // at() throws rather than writing past the array.
  for (std::string_view name : names) directory.names.at(static_cast<std::size_t>(directory.variableCount++)) = laidOut(name);
  // Every variable here counts as numeric.
  directory.numericCount = directory.variableCount;
  return directory;
}

// A model on `directory` whose response is position 1 and whose names are
// positions 2, 3, ... in order; joins[k] multiplies name k+1 with the next.
ModelSpec modelOf(int nameCount, std::initializer_list<bool> joins = {}) {
  ModelSpec model;
  model.responseVariable = 1;
  model.nameCount = nameCount;
  model.termCount = nameCount;
  // Term names start at position 2 because position 1 is the response.
  for (int k = 0; k < nameCount; ++k) model.termVariables.at(static_cast<std::size_t>(k)) = k + 2;
  int k = 0;
  // Each true join merges two names into one product term, so termCount drops by one; modelOf(4,
  // {false, true, false, false}) gives 4 names and 3 terms: AGE, SMOKE*ALC and X3.
  for (bool join : joins) {
    model.joinsNext.at(static_cast<std::size_t>(k++)) = join;
    if (join) --model.termCount;
  }
  return model;
}

// One term's estimate and the diagonal entry of its covariance, the square of its standard error.
struct Coefficient {
  double b;
  double variance;
};

FitResult blockOf(std::initializer_list<Coefficient> coefficients) {
  FitResult fit(kMaxTerms);
  int i = 0;
  for (const Coefficient& c : coefficients) {
    // The covariance is indexed from 1 while the coefficient vector is indexed from 0, hence i is
    // raised first and i - 1 is used for the vector.
    ++i;
    fit.coefficients.at(static_cast<std::size_t>(i - 1)) = c.b;
    fit.covariance(i, i) = c.variance;
  }
  return fit;
}

struct Printed {
  std::string screen;
  std::string file;
};

Printed print(const ModelSpec& model, const VariableDirectory& directory, const FitResult& fit, double level,
              double score, double lr) {
  // The same report goes to a device destination and to a file destination so the two byte streams
  // can be compared line for line.
  StringByteSink screenBytes;
  StringByteSink fileBytes;
  DeviceDestination screen(screenBytes);
  FileDestination file(fileBytes);
  const FitReport report{model, directory, reportBlock(fit, false), level, score, lr};
  printFitReport(report, screen);
  printFitReport(report, file);
  return {screenBytes.text(), fileBytes.text()};
}

// The lines as a fresh screen shows them: each line's first column is its
// control character, and lines are separated by CR LF written before them.
std::string onScreen(const std::vector<std::string>& lines) {
  std::string bytes;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The separator goes before every line but the first, so the text never ends in CR LF and an
    // empty list gives an empty string.
    if (i > 0) bytes += "\r\n";
    bytes += lines[i];
  }
  return bytes;
}

// The same lines in a results file: one more blank at the start of every
// line that has any characters, and CR LF after each.
std::string inFile(const std::vector<std::string>& lines) {
  std::string bytes;
  // An empty line stays a bare CR LF; only lines with characters get the extra leading blank.
  for (const std::string& line : lines) bytes += (line.empty() ? "" : " " + line) + "\r\n";
  return bytes;
}

// AGE traces the arithmetic: .0523 / .0211 = 2.4787, .0523 ± 1.96 × .0211 gives .0109 and .0937,
// and exp(.0523) = 1.0537; X3's zero variance gives dots.
const std::vector<std::string> kWorkedExample = {
    "",
    "             Score statistic =      12.3456       3 df  (P = .0063)",
    "  Likelihood ratio statistic =      13.1001       3 df  (P = .0044)",
    "",
    "                        Dependent Variable =     CASE    ",
    "",
    "               Coefficient    Standard       Coef/SE    \"P value\"",
    "                                Error",
    "",
    "     AGE           .0523        .0211         2.4787      .0132",
    "   SMOKE    *",
    "     ALC          1.2041        .4532         2.6569      .0079",
    "      X3           .0000          .              .          .",
    "",
    "                                 95.0-% Confidence limits",
    "                       Coefficient                     Odds ratio",
    "                lower               upper       lower               upper",
    "                limit               limit       limit               limit",
    "",
    "     AGE         .0109     .0523     .0937      1.0110    1.0537    1.0982",
    "   SMOKE    *",
    "     ALC         .3158    1.2041    2.0924      1.3714    3.3338    8.1040",
    "      X3           .         .         .           .         .         .",
};

TEST(FitReport, WorkedExampleOnTheScreenAndInAFile) {
  const VariableDirectory directory = directoryOf({"CASE", "AGE", "SMOKE", "ALC", "X3"});
  // The join after SMOKE makes SMOKE*ALC one term, so SMOKE's rows carry only a star and ALC's
  // carry the numbers.
  const ModelSpec model = modelOf(4, {false, true, false, false});
  // Three coefficients for three terms: AGE, SMOKE*ALC and X3.
  const FitResult block = blockOf({{0.0523, 0.0211 * 0.0211}, {1.2041, 0.4532 * 0.4532}, {0.0, 0.0}});
  const Printed printed = print(model, directory, block, 95.0, 12.3456, 13.1001);
  EXPECT_EQ(printed.screen, onScreen(kWorkedExample));
  EXPECT_EQ(printed.file, inFile(kWorkedExample));
}

// The lines of the report from its confidence header on: the level line,
// the titles, and the rows that follow the empty line after the titles.
std::vector<std::string> limitsPart(const std::string& screen) {
  std::vector<std::string> lines;
  // The level line is found by the text after its number, which varies with the level.
  std::size_t start = screen.find("-% Confidence limits");
  // Backs up to the CR LF before the level line and skips its two bytes to reach the line's first
  // column.
  start = screen.rfind("\r\n", start) + 2;
  for (std::size_t end; (end = screen.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(screen.substr(start, end - start));
  }
  // The last row has no CR LF after it, so it is taken once the loop finds no more separators.
  lines.push_back(screen.substr(start));
  return lines;
}

// One coefficient X; the rows of the limits table and the level line.
TEST(FitReport, ConfidenceLimitsAtTheirEdges) {
  struct Case {
    const char* what;
    double level;
    Coefficient x;
    const char* levelLine;
    const char* row;
  };
  // At 99% with coefficient .5 and standard error .25 the limits are .5 ± 2.5758293 × .25 = -.1440
  // and 1.1440, and exp of those gives .8659 and 3.1392.
  const Case cases[] = {
      // A standard error of 1000 shows the multiplier to seven digits.
      {"L = 50", 50.0, {0.0, 1.0e6}, "                                 50.0-% Confidence limits",
       "       X     -674.4897     .0000  674.4897         Too big to print."},
      {"L = 99", 99.0, {0.0, 1.0e6}, "                                 99.0-% Confidence limits",
       "       X    -2575.8293     .0000 2575.8293         Too big to print."},
      {"L = 99, odds ratios", 99.0, {0.5, 0.0625}, "                                 99.0-% Confidence limits",
       "       X        -.1440     .5000    1.1440       .8659    1.6487    3.1392"},
      // The upper limit is exactly 80 when the spread is lost in its rounding.
      {"hi exactly 80", 95.0, {80.0, 1.0e-40}, "                                 95.0-% Confidence limits",
       "       X       80.0000   80.0000   80.0000  ******************************"},
      {"hi 80.0001", 95.0, {80.0001, 1.0e-40}, "                                 95.0-% Confidence limits",
       "       X       80.0001   80.0001   80.0001         Too big to print."},
      {"zero variance", 95.0, {0.25, 0.0}, "                                 95.0-% Confidence limits",
       "       X           .         .         .           .         .         ."},
      // A negative variance has no standard error: shown as a zero one.
      {"negative variance", 95.0, {0.25, -1.0e-3}, "                                 95.0-% Confidence limits",
       "       X           .         .         .           .         .         ."},
  };
  const VariableDirectory directory = directoryOf({"Y", "X"});
  const ModelSpec model = modelOf(1);
  for (const Case& c : cases) {
    const Printed printed = print(model, directory, blockOf({c.x}), c.level, 1.0, 1.0);
    const std::vector<std::string> lines = limitsPart(printed.screen);
    // Six lines: the level line, three title lines, the empty line and X's single row.
    ASSERT_EQ(lines.size(), 6u) << c.what;
    EXPECT_EQ(lines[0], c.levelLine) << c.what;
    EXPECT_EQ(lines[4], "") << c.what;
    EXPECT_EQ(lines[5], c.row) << c.what;
  }
}

TEST(FitReport, ZeroAndNegativeVariancesShowDotsInTheCoefficientTable) {
  const VariableDirectory directory = directoryOf({"Y", "A", "B"});
  const ModelSpec model = modelOf(2);
  // B's variance of -4 has no standard error, so both rows end in dots while their coefficients
  // still print.
  const Printed printed = print(model, directory, blockOf({{0.0, 0.0}, {-0.125, -4.0}}), 95.0, 0.0, 0.0);
  EXPECT_NE(printed.screen.find("\r\n       A           .0000          .              .          .\r\n"
                                "       B          -.1250          .              .          .\r\n"),
            std::string::npos);
  // Both still count in the degrees of freedom.
  EXPECT_NE(printed.screen.find("             Score statistic =        .0000       2 df  (P =1.0000)"),
            std::string::npos);
}

// With standard errors of 1, Coef/SE is ±2.5, and the two-sided P value depends only on its size,
// so both rows print .0124.
TEST(FitReport, EqualAndOppositeRatiosHaveOneP) {
  const VariableDirectory directory = directoryOf({"Y", "A", "B"});
  const Printed printed = print(modelOf(2), directory, blockOf({{2.5, 1.0}, {-2.5, 1.0}}), 95.0, 6.0, 6.5);
  EXPECT_NE(printed.screen.find("\r\n       A          2.5000       1.0000         2.5000      .0124\r\n"
                                "       B         -2.5000       1.0000        -2.5000      .0124\r\n"),
            std::string::npos);
}

TEST(FitReport, ProductOfThreeNamesPrintsTwoStarRowsInBothTables) {
  const VariableDirectory directory = directoryOf({"Y", "AGE", "SMOKE", "ALC", "X3"});
  // Two joins in a row chain AGE, SMOKE and ALC into one product term, leaving 2 terms in all.
  const ModelSpec model = modelOf(4, {true, true, false, false});
  const FitResult block = blockOf({{0.5, 0.0625}, {-1.0, 0.25}});
  const Printed printed = print(model, directory, block, 95.0, 7.0, 8.0);
  const std::string coefficients =
      "\r\n     AGE    *"
      "\r\n   SMOKE    *"
      "\r\n     ALC           .5000        .2500         2.0000      .0455"
      "\r\n      X3         -1.0000        .5000        -2.0000      .0455\r\n";
  const std::string limits =
      "\r\n     AGE    *"
      "\r\n   SMOKE    *"
      "\r\n     ALC         .0100     .5000     .9900      1.0101    1.6487    2.6912"
      "\r\n      X3       -1.9800   -1.0000    -.0200       .1381     .3679     .9802";
  EXPECT_NE(printed.screen.find(coefficients), std::string::npos) << printed.screen;
  EXPECT_NE(printed.screen.find(limits), std::string::npos) << printed.screen;
  // The limits table is the last thing on the screen; nothing follows its final row.
  EXPECT_EQ(printed.screen.substr(printed.screen.size() - limits.size()), limits);
  // Two terms give 2 degrees of freedom.
  EXPECT_NE(printed.screen.find("       2 df  (P ="), std::string::npos);
}

TEST(FitReport, NoTermsPrintsNoStatisticsAndNoRows) {
  const VariableDirectory directory = directoryOf({"CASE"});
  // A default block of kMaxTerms with no names in the model.
  const Printed printed = print(modelOf(0), directory, FitResult(kMaxTerms), 95.0, 0.0, 0.0);
  // With no terms the statistics lines and all term rows vanish, leaving two empty lines between
  // the Error title and the confidence header.
  const std::vector<std::string> expected = {
      "",
      "                        Dependent Variable =     CASE    ",
      "",
      "               Coefficient    Standard       Coef/SE    \"P value\"",
      "                                Error",
      "",
      "",
      "                                 95.0-% Confidence limits",
      "                       Coefficient                     Odds ratio",
      "                lower               upper       lower               upper",
      "                limit               limit       limit               limit",
      "",
  };
  EXPECT_EQ(printed.screen, onScreen(expected));
  EXPECT_EQ(printed.file, inFile(expected));
}

}  // namespace
}  // namespace pellucida
