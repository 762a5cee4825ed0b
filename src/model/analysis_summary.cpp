#include "model/analysis_summary.h"

#include <algorithm>

namespace pellucida {

void printDataSummary(const AnalysisSet& analysis, OutputUnit& results) {
  static const LineLayout kRecords(R"((/, 1X, I6, " records were read.", /, 1X, I6, " were missing one or more study variables.", /, 1X, I6, " were complete."))");
  static const LineLayout kGroups(R"((7X, " There were", I6, " cases (", F4.1, ") and", I6, " controls (", F4.1, ")."))");
  writeLines(results, kRecords,
             {analysis.recordsRead, analysis.recordsRead - analysis.completeRecords, analysis.completeRecords});
  writeLines(results, kGroups,
             {static_cast<std::int32_t>(analysis.caseTotal), analysis.caseCode,
              static_cast<std::int32_t>(analysis.controlTotal), analysis.controlCode});
}

void printStratumTable(const AnalysisSet& analysis, OutputUnit& results) {
  static const LineLayout kStrata(R"((/, "  Stratum ", 15I4))");
  static const LineLayout kCases(R"(("    Cases ", 15I4))");
  static const LineLayout kControls(R"((" Controls ", 15I4))");
  constexpr int kBlock = 15;
  for (int first = 0; first < analysis.stratumCount; first += kBlock) {
    const int last = std::min(first + kBlock, analysis.stratumCount);
    FormatValues ids;
    FormatValues cases;
    FormatValues controls;
    for (int k = first; k < last; ++k) {
      const StratumRow& row = analysis.strata.at(static_cast<std::size_t>(k));
      ids.add(row.stratumId);
      cases.add(row.caseCount);
      controls.add(row.controlCount);
    }
    writeLines(results, kStrata, ids);
    writeLines(results, kCases, cases);
    writeLines(results, kControls, controls);
  }
}

}  // namespace pellucida
