#include "model/exact_table.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "model/fit_report.h"
#include "report/results_layouts.h"

namespace pellucida {

namespace {

// A value of the statistic in its I10 field: one beyond the 32 bits of a
// count is given as the least 32-bit number, which no I10 field holds, so
// that it shows asterisks as every number too wide for its field does.
std::int32_t shownStatistic(std::int64_t value) {
  constexpr std::int64_t kLeast = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kGreatest = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value < kLeast || value > kGreatest ? kLeast : value);
}

std::string_view kindText(ExactEstimateKind kind) {
  return kind == ExactEstimateKind::MedianUnbiased ? "MUE" : "CMLE";
}

// Prints the leading factors of the result's term and returns the name of
// its row.
Letters rowName(const ExactReport& report, const ExactTermResult& result, OutputUnit& destination) {
  const int variable = printLeadingFactors(report.model, result.term, report.directory,
                                           resultsLayouts().leadingFactor.layout, destination);
  return Letters{nameText(report.directory.name(variable))};
}

void printTests(const ExactReport& report, OutputUnit& destination) {
  const ResultsLayouts& lines = resultsLayouts();
  writeLines(destination, lines.emptyLine);
  writeLines(destination, lines.exactTitle.layout);
  writeLines(destination, lines.exactTestTitles.layout);
  writeLines(destination, lines.exactTestTitles2.layout);
  writeLines(destination, lines.emptyLine);
  for (const ExactTermResult& result : report.results) {
    const Letters name = rowName(report, result, destination);
    writeLines(destination, lines.exactTestRow.layout,
               {name, shownStatistic(result.observed), shownStatistic(result.minimum), shownStatistic(result.maximum),
                result.probabilityTest.pValue, result.probabilityTest.midP, result.scoreTest.pValue,
                result.scoreTest.midP});
  }
}

void printLimitRow(const ExactTermResult& result, Letters name, OutputUnit& destination) {
  const ResultsLayouts& lines = resultsLayouts();
  if (result.kind == ExactEstimateKind::None) {
    writeLines(destination, lines.exactNoEstimate.layout, {name});
    return;
  }
  const std::string_view kind = kindText(result.kind);
  // The observed statistic at the least value of its range leaves the lower
  // limit unbounded, at the greatest the upper; never both, as a range of
  // one value has no estimate.
  if (std::isinf(result.lowerLimit) && result.lowerLimit < 0.0) {
    writeLines(destination, lines.exactLowerOpen.layout,
               {name, kind, result.estimate, result.upperLimit, result.oddsRatioLower, result.oddsRatio,
                result.oddsRatioUpper});
  } else if (std::isinf(result.upperLimit) && result.upperLimit > 0.0) {
    writeLines(destination, lines.exactUpperOpen.layout,
               {name, kind, result.lowerLimit, result.estimate, result.oddsRatioLower, result.oddsRatio});
  } else {
    writeLines(destination, lines.exactLimitRow.layout,
               {name, kind, result.lowerLimit, result.estimate, result.upperLimit, result.oddsRatioLower,
                result.oddsRatio, result.oddsRatioUpper});
  }
}

void printLimits(const ExactReport& report, OutputUnit& destination) {
  const ResultsLayouts& lines = resultsLayouts();
  writeLines(destination, lines.emptyLine);
  writeLines(destination, lines.exactLevel.layout, {report.confidenceLevel});
  writeLines(destination, lines.exactLimitTitles.layout);
  writeLines(destination, lines.exactLimitTitles2.layout);
  writeLines(destination, lines.emptyLine);
  for (const ExactTermResult& result : report.results) {
    printLimitRow(result, rowName(report, result, destination), destination);
  }
  writeLines(destination, lines.emptyLine);
  writeLines(destination, lines.exactLegend.layout);
}

}  // namespace

void printExactTable(const ExactReport& report, OutputUnit& destination) {
  printTests(report, destination);
  printLimits(report, destination);
}

}  // namespace pellucida
