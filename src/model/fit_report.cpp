#include "model/fit_report.h"

#include <cmath>

#include "report/probability_functions.h"

namespace pellucida {

int TermLabels::next(OutputUnit& destination, const VariableDirectory& directory, const LineLayout& leadingLayout) {
  ++entry_;
  while (entry_ < model_.nameCount && model_.joins(entry_)) {
    writeLines(destination, leadingLayout, {Letters{nameText(directory.name(model_.termVariable(entry_)))}});
    ++entry_;
  }
  return model_.termVariable(entry_);
}

namespace {

// A variance that is not positive (a term carried at a zero pivot) has no
// standard error: its row shows dots.
double standardError(const ReportBlock& block, int i) {
  const double variance = block.covariance(i, i);
  return variance > 0.0 ? std::sqrt(variance) : 0.0;
}

void printStatistics(const FitReport& report, OutputUnit& destination) {
  static const LineLayout kStatistics(R"layout((/, "              Score statistic = ", F12.4, I8, " df  (P =", F6.4, ")", /, "   Likelihood ratio statistic = ", F12.4, I8, " df  (P =", F6.4, ")"))layout");
  const std::int32_t p = report.model.termCount;
  if (p <= 0) return;
  writeLines(destination, kStatistics,
             {report.scoreStatistic, p, chiSquareTail(report.scoreStatistic, p), report.lrStatistic, p,
              chiSquareTail(report.lrStatistic, p)});
}

void printCoefficients(const FitReport& report, OutputUnit& destination) {
  static const LineLayout kHeader(R"((/, 14X, "  Coefficient    Standard       Coef/SE    ""P value""", /, 14X, "                   Error", /))");
  static const LineLayout kLeadingFactor(R"((1X, 12A1, "*"))");
  static const LineLayout kRow(R"((1X, 12A1, 1X, F11.4, F13.4, F15.4, F11.4))");
  static const LineLayout kDotRow(R"((1X, 12A1, 1X, F11.4, 10X, ".", 14X, ".", 10X, "."))");
  writeLines(destination, kHeader);
  TermLabels labels(report.model);
  for (int i = 1; i <= report.model.termCount; ++i) {
    const Letters name{nameText(report.directory.name(labels.next(destination, report.directory, kLeadingFactor)))};
    const double b = report.block.coefficient(i);
    const double se = standardError(report.block, i);
    if (se > 0.0) {
      const double z = b / se;
      writeLines(destination, kRow, {name, b, se, z, 2.0 * normalTail(std::fabs(z), true)});
    } else {
      writeLines(destination, kDotRow, {name, b});
    }
  }
}

void printConfidenceLimits(const FitReport& report, OutputUnit& destination) {
  static const LineLayout kHeader(R"((/, 33X, F5.1, "-% Confidence limits", /, 24X, "Coefficient", 21X, "Odds ratio", /, 17X, "lower", 15X, "upper", 7X, "lower", 15X, "upper", /, 17X, "limit", 15X, "limit", 7X, "limit", 15X, "limit", /))");
  static const LineLayout kLeadingFactor(R"((1X, 12A1, "*"))");
  static const LineLayout kDotRow(R"((1X, 12A1, 7X, ".", 9X, ".", 9X, ".", 11X, ".", 9X, ".", 9X, "."))");
  static const LineLayout kTooBig(R"((1X, 12A1, 3F10.4, 9X, "Too big to print."))");
  static const LineLayout kRow(R"((1X, 12A1, 3F10.4, 2X, 3F10.4))");
  // Beyond this upper limit the odds ratios are not printed at all.
  constexpr double kLargestPrintableLimit = 80.0;

  writeLines(destination, kHeader, {report.confidenceLevel});
  std::int32_t fault = 0;
  const double c = -normalQuantile((1.0 - report.confidenceLevel / 100.0) / 2.0, fault);
  TermLabels labels(report.model);
  for (int i = 1; i <= report.model.termCount; ++i) {
    const Letters name{nameText(report.directory.name(labels.next(destination, report.directory, kLeadingFactor)))};
    const double b = report.block.coefficient(i);
    const double se = standardError(report.block, i);
    if (se == 0.0) {
      writeLines(destination, kDotRow, {name});
      continue;
    }
    const double lo = b - c * se;
    const double hi = b + c * se;
    if (hi > kLargestPrintableLimit) {
      writeLines(destination, kTooBig, {name, lo, b, hi});
    } else {
      writeLines(destination, kRow, {name, lo, b, hi, std::exp(lo), std::exp(b), std::exp(hi)});
    }
  }
}

}  // namespace

void printFitReport(const FitReport& report, OutputUnit& destination) {
  static const LineLayout kDependent(R"((/, 25X, "Dependent Variable = ", 12A1))");
  printStatistics(report, destination);
  writeLines(destination, kDependent, {Letters{nameText(report.directory.name(report.model.responseVariable))}});
  printCoefficients(report, destination);
  printConfidenceLimits(report, destination);
}

}  // namespace pellucida
