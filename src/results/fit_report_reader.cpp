/*
 * Reads back a fit's report in the order it is printed. An optional method block comes first, then
 * the optional score and likelihood-ratio statistics, the dependent variable, the coefficient
 * table and the table of limits. The coefficient table makes one TermResult per row and records in
 * `dotted` which rows printed dots in place of the standard error. The table of limits is then
 * read row by row against those terms in the same order. The degrees of freedom of the statistics
 * fix the number of coefficient rows, and a Firth fit changes which headings and lines are
 * expected.
 */
#include "results/fit_report_reader.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "report/results_layouts.h"
#include "results/results_lines.h"

namespace pellucida {

namespace {

// The method and the (penalised) log-likelihoods, then an empty line.
bool readMethod(ResultsLines& lines, FitRecord& fit) {
  const ResultsLayouts& layouts = resultsLayouts();
  fit.methodShown = true;
  // Any method line other than Firth's is read as maximum likelihood. The line is taken without
  // reading any fields from it.
  fit.method = lines.isAt(0, layouts.methodFirth) ? FitMethod::Firth : FitMethod::MaximumLikelihood;
  lines.take();
  const bool firth = fit.method == FitMethod::Firth;
  std::vector<MatchedField> start;
  std::vector<MatchedField> end;
  // Both log-likelihood lines, and the empty line after them, must follow the method line.
  if (!lines.expect(firth ? layouts.penalisedStart : layouts.logLikelihoodStart, start) ||
      !lines.expect(firth ? layouts.penalisedEnd : layouts.logLikelihoodEnd, end) || !lines.expectEmpty()) {
    return false;
  }
  fit.logLikelihoodStart = printedNumber(start.at(0));
  fit.logLikelihood = printedNumber(end.at(0));
  return true;
}

// Reads rows until a line that is neither a row nor a leading factor. For a Firth fit it then
// requires the penalised P values line. An empty line must come next, and it is left for the
// caller to take.
bool readCoefficientTable(ResultsLines& lines, FitRecord& fit, std::vector<bool>& dotted) {
  const ResultsLayouts& layouts = resultsLayouts();
  std::vector<std::string> leading;
  const bool read = lines.readTermRows(
      layouts.leadingFactor, {&layouts.coefficientRow, &layouts.coefficientDots}, leading,
      [&](std::string name, int number, const ResultsLine& kind, const std::vector<MatchedField>& fields) {
        TermResult term;
        term.name = std::move(name);
        term.line = number;
        term.coefficient = printedNumber(fields.at(1));
        // A dotted row leaves its standard error, ratio and P value missing, and dotted records
        // this so the limits table can be checked against it.
        const bool dots = &kind == &layouts.coefficientDots;
        if (!dots) {
          term.standardError = printedNumber(fields.at(2));
          term.ratio = printedNumber(fields.at(3));
          term.pValue = printedNumber(fields.at(4));
        }
        fit.terms.push_back(std::move(term));
        dotted.push_back(dots);
      });
  if (!read) return false;
  const TextLine* next = lines.peek(0);
  if (next == nullptr) {
    return lines.cutShort(leading.empty() ? "a coefficient row" : "the row of a product term's last factor");
  }
  if (!leading.empty()) return lines.failAt(*next, "the last factor of a product term should stand here");
  // A Firth fit's P values are those of penalised tests, and say so.
  const bool firth = fit.method == FitMethod::Firth;
  // The penalised P values line is accepted only for a Firth fit and is required for one.
  if (lines.isAt(0, layouts.penalisedPValues)) {
    if (!firth) return lines.failAt(*next, "only a fit with Firth's penalty has this line");
    lines.take();
    next = lines.peek(0);
    if (next == nullptr) return lines.cutShort("an empty line");
  } else if (firth) {
    // Where an empty line stands instead, the missing line is named; otherwise a further row was
    // expected.
    return lines.failAt(*next, lines.isEmptyAt(0) ? std::string(layouts.penalisedPValues.name) + " should stand here"
                                                  : std::string("a coefficient row should stand here"));
  }
  // The empty line is only peeked at here. readReport's next expectEmpty takes it.
  if (!lines.isEmptyAt(0)) return lines.failAt(*next, "a coefficient row should stand here");
  const std::size_t rows = fit.terms.size();
  // With no statistics printed, degreesOfFreedom stays 0, so the table must then have no rows. A
  // table of 3 rows passes against 3 degrees of freedom.
  if (rows != static_cast<std::size_t>(fit.degreesOfFreedom)) {
    return lines.fail(next->number, "the coefficient table has " + std::to_string(rows) +
                                        " rows where the statistics count " + std::to_string(fit.degreesOfFreedom) +
                                        " degrees of freedom");
  }
  return true;
}

bool readLimitRow(ResultsLines& lines, TermResult& term, bool dotted) {
  const ResultsLayouts& layouts = resultsLayouts();
  const ResultsLine* kind = nullptr;
  std::vector<MatchedField> fields;
  int number = 0;
  if (!lines.expectTermRow(term.name, "the coefficient table", "a row of confidence limits",
                           {&layouts.limitRow, &layouts.limitTooBig, &layouts.limitDots}, kind, fields, number)) {
    return false;
  }
  const bool tooBig = kind == &layouts.limitTooBig;
  const bool dots = kind == &layouts.limitDots;
  // A term must show dots here exactly when its coefficient row did.
  if (dots != dotted) {
    return lines.fail(number, "the row shows dots where the coefficient table does not, or the other way round");
  }
  if (dots) return true;
  const PrintedNumber coefficient = printedNumber(fields.at(2));
  // The coefficient appears in both tables. The two values are compared exactly, and only when
  // both were printed.
  if (!coefficient.missing() && !term.coefficient.missing() && coefficient.value != term.coefficient.value) {
    return lines.fail(number, "the coefficient differs from that of the coefficient table");
  }
  term.lowerLimit = printedNumber(fields.at(1));
  term.upperLimit = printedNumber(fields.at(3));
  // "Too big to print" sets the flag and leaves the three odds ratios missing.
  if (tooBig) {
    term.oddsRatiosTooBig = true;
  } else {
    term.oddsRatioLower = printedNumber(fields.at(4));
    term.oddsRatio = printedNumber(fields.at(5));
    term.oddsRatioUpper = printedNumber(fields.at(6));
  }
  return true;
}

}  // namespace

bool readReport(ResultsLines& lines, FitRecord& fit) {
  const ResultsLayouts& layouts = resultsLayouts();
  std::vector<MatchedField> fields;
  int number = 0;
  if (!lines.expectEmpty()) return false;
  // The method block appears only under the extended limits. Without it, the method stays maximum
  // likelihood and methodShown stays false.
  if (lines.isMethodAt(0) && !readMethod(lines, fit)) return false;
  if (lines.isAt(0, layouts.score)) {
    if (!lines.expect(layouts.score, fields, number)) return false;
    // The degrees of freedom must be printed, because the row count of the coefficient table is
    // checked against them.
    if (fields.at(1).asterisks) return lines.fail(number, "the degrees of freedom are not printed");
    fit.hasStatistics = true;
    fit.scoreStatistic = printedNumber(fields.at(0));
    fit.degreesOfFreedom = fields.at(1).integer;
    fit.scoreP = printedNumber(fields.at(2));
    if (!lines.expect(layouts.likelihoodRatio, fields, number)) return false;
    // The likelihood-ratio line must repeat the score line's degrees of freedom.
    if (fields.at(1).asterisks || fields.at(1).integer != fit.degreesOfFreedom) {
      return lines.fail(number, "the two statistics have different degrees of freedom");
    }
    fit.lrStatistic = printedNumber(fields.at(0));
    fit.lrP = printedNumber(fields.at(2));
    if (!lines.expectEmpty()) return false;
  }
  if (!lines.expect(layouts.dependent, fields, number) || !lines.expectName(fields.at(0), number, fit.dependent)) {
    return false;
  }
  if (!lines.expectEmpty() || !lines.expect(layouts.coefficientTitles) || !lines.expect(layouts.coefficientTitles2) ||
      !lines.expectEmpty()) {
    return false;
  }
  std::vector<bool> dotted;
  if (!readCoefficientTable(lines, fit, dotted)) return false;
  if (!lines.expectEmpty()) return false;
  // A Firth fit's limits are profile penalised likelihood limits.
  fit.profileLimits = fit.method == FitMethod::Firth;
  if (!lines.expect(fit.profileLimits ? layouts.profileLevel : layouts.level, fields) ||
      !lines.expect(layouts.limitTitles) || !lines.expect(layouts.limitTitles2) ||
      !lines.expect(layouts.limitTitles3) || !lines.expectEmpty()) {
    return false;
  }
  fit.level = printedNumber(fields.at(0));
  // dotted holds one entry per term, because both are pushed together in readCoefficientTable.
  for (std::size_t i = 0; i < fit.terms.size(); ++i) {
    if (!readLimitRow(lines, fit.terms.at(i), dotted.at(i))) return false;
  }
  return true;
}

}  // namespace pellucida
