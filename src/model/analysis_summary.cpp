/*
 * Prints what ESTIMATE shows of an assembled analysis set before the fit: the record counts, the
 * case and control totals with their codes, and then the strata. The strata appear as a table of
 * identifiers and counts in blocks of fifteen, or, under the extended limits with too many strata,
 * as a count of strata per shape. Every line takes its layout from resultsLayouts. `widen`
 * switches a line to its widened layout when a count outgrows its field.
 */
#include "model/analysis_summary.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <utility>

#include "report/results_layouts.h"

namespace pellucida {

void printDataSummary(const AnalysisSet& analysis, OutputUnit& results, bool widen) {
  const ResultsLayouts& lines = resultsLayouts();
  // Records left out for a missing value: 120 read with 112 complete gives 8.
  const std::int32_t incomplete = analysis.recordsRead - analysis.completeRecords;
  const auto cases = static_cast<std::int32_t>(analysis.caseTotal);
  const auto controls = static_cast<std::int32_t>(analysis.controlTotal);
  // Under the extended limits a count too wide for its field widens it.
  const auto layout = [widen](const ResultsLine& line, std::initializer_list<std::int32_t> counts) -> const LineLayout& {
    return widen ? line.widened.forCounts(counts) : line.layout;
  };
  writeLines(results, lines.emptyLine);
  writeLines(results, layout(lines.recordsRead, {analysis.recordsRead}), {analysis.recordsRead});
  writeLines(results, layout(lines.incomplete, {incomplete}), {incomplete});
  writeLines(results, layout(lines.complete, {analysis.completeRecords}), {analysis.completeRecords});
  // The layout is chosen on the two counts only, while the line also writes the case and control
  // codes beside them.
  writeLines(results, layout(lines.groups, {cases, controls}), {cases, analysis.caseCode, controls, analysis.controlCode});
}

void printStratumTable(const AnalysisSet& analysis, OutputUnit& results, bool widen) {
  const ResultsLayouts& lines = resultsLayouts();
  constexpr int kBlock = 15;
  // The column width the fixed layout was written for, against which the block's counts are
  // measured.
  const int written = lines.strata.layout.integerWidths().front();
  // Blocks of kBlock strata: 40 strata print as 0–14, 15–29 and 30–39, the last block short.
  for (int first = 0; first < analysis.stratumCount; first += kBlock) {
    const int last = std::min(first + kBlock, analysis.stratumCount);
    FormatValues idValues;
    FormatValues caseValues;
    FormatValues controlValues;
    // The widest count of the block sets the width of all its columns, a
    // blank apart; an identifier is no count and is not widened for.
    int width = written;
    for (int k = first; k < last; ++k) {
      const StratumRow& row = analysis.strata.at(static_cast<std::size_t>(k));
      idValues.add(row.stratumId);
      caseValues.add(row.caseCount);
      controlValues.add(row.controlCount);
      width = std::max({width, WidenedLayout::widthOf(row.caseCount), WidenedLayout::widthOf(row.controlCount)});
    }
    writeLines(results, lines.emptyLine);
    // If a block's widest count measures 5 against a written width of 4, each column becomes 6:
    // the count plus its separating blank.
    if (!widen || width == written) {
      writeLines(results, lines.strata.layout, idValues);
      writeLines(results, lines.strataCases.layout, caseValues);
      writeLines(results, lines.strataControls.layout, controlValues);
    } else {
      writeLines(results, lines.strata.widened.forWidths({width + 1}), idValues);
      writeLines(results, lines.strataCases.widened.forWidths({width + 1}), caseValues);
      writeLines(results, lines.strataControls.widened.forWidths({width + 1}), controlValues);
    }
  }
}

void printStratumShapes(const AnalysisSet& analysis, OutputUnit& results) {
  const ResultsLayouts& lines = resultsLayouts();
  // Keyed by (cases, controls), so the std::map prints shapes ordered by cases and then by
  // controls, each with its number of strata.
  std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> shapes;
  for (std::int32_t k = 0; k < analysis.stratumCount; ++k) {
    const StratumRow& row = analysis.strata.at(static_cast<std::size_t>(k));
    ++shapes[{row.caseCount, row.controlCount}];
  }
  writeLines(results, lines.emptyLine);
  writeLines(results, lines.shapesHeading.layout);
  for (const auto& [shape, strata] : shapes) writeLines(results, lines.shapeRow.layout, {shape.first, shape.second, strata});
}

void printStrata(const AnalysisSet& analysis, OutputUnit& results, bool extended, std::int32_t tableLimit) {
  // Only strictly more than tableLimit strata switch to shapes; at exactly tableLimit the full
  // table still prints.
  if (extended && analysis.stratumCount > tableLimit) {
    printStratumShapes(analysis, results);
  } else {
    printStratumTable(analysis, results, extended);
  }
}

}  // namespace pellucida
