/*
 * Prints a fitted model's report in one fixed order: under the extended limits the method and
 * log-likelihoods, then the score and likelihood-ratio statistics, the dependent variable, the
 * coefficient table and the table of confidence limits and odds ratios. Both tables name their
 * rows through TermLabels, which prints a product term's leading factors on lines of their own
 * before the row named by its last factor. Standard errors come from the diagonal of the fit's
 * covariance. Under Firth's penalty the P values and limits come from the details rather than from
 * Wald's formulas.
 */
#include "model/fit_report.h"

#include <cmath>
#include <limits>

#include "report/probability_functions.h"
#include "report/results_layouts.h"

namespace pellucida {

int printLeadingFactors(const ModelSpec& model, int term, const VariableDirectory& directory,
                        const LineLayout& leadingLayout, OutputUnit& destination) {
  // For a term of names 2 to 4, names 2 and 3 print as leading factors and name 4 names the row.
  const TermNames names = namesOfTerm(model, term);
  for (int k = names.first; k < names.last; ++k) {
    writeLines(destination, leadingLayout, {Letters{nameText(directory.name(model.termVariable(k)))}});
  }
  // The caller prints this variable's name on the term's own row.
  return model.termVariable(names.last);
}

int TermLabels::next(OutputUnit& destination, const VariableDirectory& directory, const LineLayout& leadingLayout) {
  // The count rises before the call, so the first call prints term 1.
  return printLeadingFactors(model_, ++term_, directory, leadingLayout, destination);
}

// Keeps the count in step with the terms when a term's rows are not printed.
void TermLabels::skip() { ++term_; }

namespace {

// A variance that is not positive (a term carried at a zero pivot) has no
// standard error: its row shows dots.
double standardError(const ReportBlock& block, int i) {
  const double variance = block.covariance(i, i);
  // Zero marks the missing standard error: the coefficient table tests se > 0 and the limits table
  // tests se == 0, and both then print dots.
  return variance > 0.0 ? std::sqrt(variance) : 0.0;
}

bool penalised(const FitReport& report) {
  return report.details != nullptr && report.details->penalty == Penalty::Firth;
}

// Under the extended limits, before the statistics.
void printMethod(const FitDetails& details, OutputUnit& destination) {
  const ResultsLayouts& lines = resultsLayouts();
  const bool firth = details.penalty == Penalty::Firth;
  writeLines(destination, lines.emptyLine);
  writeLines(destination, (firth ? lines.methodFirth : lines.methodMaximum).layout);
  writeLines(destination, (firth ? lines.penalisedStart : lines.logLikelihoodStart).layout,
             {details.logLikelihoodStart});
  writeLines(destination, (firth ? lines.penalisedEnd : lines.logLikelihoodEnd).layout, {details.logLikelihood});
}

// The P value of coefficient i: Wald's, or under Firth's penalty that of
// its penalised likelihood-ratio test (not a number when its refit failed).
double pValue(const FitReport& report, int i, double z) {
  // Coefficients count from 1 but the tests from 0, so coefficient 1 reads tests[0].
  if (penalised(report)) return report.details->tests[static_cast<std::size_t>(i - 1)].pValue;
  // A two-sided P from the normal tail of |z|: for z = -1.96 both signs give about 0.05.
  return 2.0 * normalTail(std::fabs(z), true);
}

// The limits of coefficient i: Wald's, or under Firth's penalty the
// profile penalised likelihood limits, not numbers where none was found.
struct Limits {
  double lower;
  double upper;
};

Limits limitsOf(const FitReport& report, int i, double b, double c, double se) {
  // Wald's limits: b = 0.5, se = 0.2 and c = 1.96 give 0.108 and 0.892.
  if (!penalised(report)) return {b - c * se, b + c * se};
  const ProfileInterval& interval = report.details->limits[static_cast<std::size_t>(i - 1)];
  const auto value = [](const ProfileLimit& limit) {
    // A limit whose search did not find a value becomes NaN rather than a wrong number.
    return limit.status == LimitStatus::Found ? limit.value : std::numeric_limits<double>::quiet_NaN();
  };
  return {value(interval.lower), value(interval.upper)};
}

void printStatistics(const FitReport& report, OutputUnit& destination) {
  const ResultsLayouts& lines = resultsLayouts();
  const std::int32_t p = report.model.termCount;
  // A model without terms prints neither statistic line, and the report goes on straight to the
  // dependent variable.
  if (p <= 0) return;
  writeLines(destination, lines.emptyLine);
  writeLines(destination, lines.score.layout, {report.scoreStatistic, p, chiSquareTail(report.scoreStatistic, p)});
  writeLines(destination, lines.likelihoodRatio.layout, {report.lrStatistic, p, chiSquareTail(report.lrStatistic, p)});
}

void printCoefficients(const FitReport& report, OutputUnit& destination) {
  const ResultsLayouts& lines = resultsLayouts();
  writeLines(destination, lines.emptyLine);
  writeLines(destination, lines.coefficientTitles.layout);
  writeLines(destination, lines.coefficientTitles2.layout);
  writeLines(destination, lines.emptyLine);
  TermLabels labels(report.model);
  for (int i = 1; i <= report.model.termCount; ++i) {
    const Letters name{
        nameText(report.directory.name(labels.next(destination, report.directory, lines.leadingFactor.layout)))};
    const double b = report.block.coefficient(i);
    const double se = standardError(report.block, i);
    if (se > 0.0) {
      const double z = b / se;
      // The row needs a positive standard error, so z is never a division by zero.
      writeLines(destination, lines.coefficientRow.layout, {name, b, se, z, pValue(report, i, z)});
    } else {
      // Only the name and the coefficient: the other columns print as dots.
      writeLines(destination, lines.coefficientDots.layout, {name, b});
    }
  }
  // Says under the table that its P values are the penalised likelihood-ratio tests', not Wald's.
  if (penalised(report)) writeLines(destination, lines.penalisedPValues.layout);
}

void printConfidenceLimits(const FitReport& report, OutputUnit& destination) {
  const ResultsLayouts& lines = resultsLayouts();
  // Beyond this upper limit the odds ratios are not printed at all.
  constexpr double kLargestPrintableLimit = 80.0;

  writeLines(destination, lines.emptyLine);
  writeLines(destination, (penalised(report) ? lines.profileLevel : lines.level).layout, {report.confidenceLevel});
  writeLines(destination, lines.limitTitles.layout);
  writeLines(destination, lines.limitTitles2.layout);
  writeLines(destination, lines.limitTitles3.layout);
  writeLines(destination, lines.emptyLine);
  std::int32_t fault = 0;
  // The level in percent gives the normal quantile of half the remaining tail: 95 gives (1 - 0.95)
  // / 2 = 0.025, whose quantile is about -1.96, so c is about 1.96.
  const double c = -normalQuantile((1.0 - report.confidenceLevel / 100.0) / 2.0, fault);
  TermLabels labels(report.model);
  for (int i = 1; i <= report.model.termCount; ++i) {
    const Letters name{
        nameText(report.directory.name(labels.next(destination, report.directory, lines.leadingFactor.layout)))};
    const double b = report.block.coefficient(i);
    const double se = standardError(report.block, i);
    if (se == 0.0) {
      writeLines(destination, lines.limitDots.layout, {name});
      continue;
    }
    const auto [lo, hi] = limitsOf(report, i, b, c, se);
    // Past 80 the odds ratio exp(hi) is printed nowhere; a NaN upper limit fails this test and
    // takes the ordinary row.
    if (hi > kLargestPrintableLimit) {
      writeLines(destination, lines.limitTooBig.layout, {name, lo, b, hi});
    } else {
      writeLines(destination, lines.limitRow.layout, {name, lo, b, hi, std::exp(lo), std::exp(b), std::exp(hi)});
    }
  }
}

}  // namespace

void printFitReport(const FitReport& report, OutputUnit& destination) {
  const ResultsLayouts& lines = resultsLayouts();
  // The method lines print only when the report carries details.
  if (report.details != nullptr) printMethod(*report.details, destination);
  printStatistics(report, destination);
  writeLines(destination, lines.emptyLine);
  writeLines(destination, lines.dependent.layout,
             {Letters{nameText(report.directory.name(report.model.responseVariable))}});
  printCoefficients(report, destination);
  printConfidenceLimits(report, destination);
}

}  // namespace pellucida
