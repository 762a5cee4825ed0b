#include "model/analysis_summary.h"

#include <algorithm>
#include <map>
#include <utility>

#include "model/widened_layout.h"

namespace pellucida {

void printDataSummary(const AnalysisSet& analysis, OutputUnit& results, bool widen) {
  static const LineLayout kRecords(R"((/, 1X, I6, " records were read.", /, 1X, I6, " were missing one or more study variables.", /, 1X, I6, " were complete."))");
  static const LineLayout kGroups(R"((7X, " There were", I6, " cases (", F4.1, ") and", I6, " controls (", F4.1, ")."))");
  const std::int32_t incomplete = analysis.recordsRead - analysis.completeRecords;
  const auto cases = static_cast<std::int32_t>(analysis.caseTotal);
  const auto controls = static_cast<std::int32_t>(analysis.controlTotal);
  if (!widen) {
    writeLines(results, kRecords, {analysis.recordsRead, incomplete, analysis.completeRecords});
    writeLines(results, kGroups, {cases, analysis.caseCode, controls, analysis.controlCode});
    return;
  }
  static WidenedLayout records(R"((/, 1X, I*, " records were read.", /, 1X, I*, " were missing one or more study variables.", /, 1X, I*, " were complete."))", 6);
  static WidenedLayout groups(R"((7X, " There were", I*, " cases (", F4.1, ") and", I*, " controls (", F4.1, ")."))", 6);
  writeLines(results, records.forCounts({analysis.recordsRead, incomplete, analysis.completeRecords}),
             {analysis.recordsRead, incomplete, analysis.completeRecords});
  writeLines(results, groups.forCounts({cases, controls}), {cases, analysis.caseCode, controls, analysis.controlCode});
}

void printStratumTable(const AnalysisSet& analysis, OutputUnit& results, bool widen) {
  static const LineLayout kStrata(R"((/, "  Stratum ", 15I4))");
  static const LineLayout kCases(R"(("    Cases ", 15I4))");
  static const LineLayout kControls(R"((" Controls ", 15I4))");
  static WidenedLayout strata(R"((/, "  Stratum ", 15I*))", 4);
  static WidenedLayout cases(R"(("    Cases ", 15I*))", 4);
  static WidenedLayout controls(R"((" Controls ", 15I*))", 4);
  constexpr int kBlock = 15;
  for (int first = 0; first < analysis.stratumCount; first += kBlock) {
    const int last = std::min(first + kBlock, analysis.stratumCount);
    FormatValues idValues;
    FormatValues caseValues;
    FormatValues controlValues;
    // The widest count of the block sets the width of all its columns, a
    // blank apart; an identifier is no count and is not widened for.
    int width = 4;
    for (int k = first; k < last; ++k) {
      const StratumRow& row = analysis.strata.at(static_cast<std::size_t>(k));
      idValues.add(row.stratumId);
      caseValues.add(row.caseCount);
      controlValues.add(row.controlCount);
      width = std::max({width, strata.widthOf(row.caseCount), strata.widthOf(row.controlCount)});
    }
    if (!widen || width == 4) {
      writeLines(results, kStrata, idValues);
      writeLines(results, kCases, caseValues);
      writeLines(results, kControls, controlValues);
    } else {
      writeLines(results, strata.forWidths({width + 1}), idValues);
      writeLines(results, cases.forWidths({width + 1}), caseValues);
      writeLines(results, controls.forWidths({width + 1}), controlValues);
    }
  }
}

void printStratumShapes(const AnalysisSet& analysis, OutputUnit& results) {
  static const LineLayout kHeading(R"((/, "     Cases  Controls    Strata"))");
  static const LineLayout kShape(R"((1X, I9, I10, I10))");
  std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> shapes;
  for (std::int32_t k = 0; k < analysis.stratumCount; ++k) {
    const StratumRow& row = analysis.strata.at(static_cast<std::size_t>(k));
    ++shapes[{row.caseCount, row.controlCount}];
  }
  writeLines(results, kHeading);
  for (const auto& [shape, strata] : shapes) writeLines(results, kShape, {shape.first, shape.second, strata});
}

void printStrata(const AnalysisSet& analysis, OutputUnit& results, bool extended, std::int32_t tableLimit) {
  if (extended && analysis.stratumCount > tableLimit) {
    printStratumShapes(analysis, results);
  } else {
    printStratumTable(analysis, results, extended);
  }
}

}  // namespace pellucida
