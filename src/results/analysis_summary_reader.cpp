/*
 * Reads back the data summary and then the stratum table, checking that the counts printed on
 * different lines agree. readDataSummary fills the record and group counts, each missing where
 * asterisks stood, and hands back the line numbers that later failures point to. readStratumTable
 * runs after it, takes that groups line, and either walks the blocks of strata or passes to
 * readStratumShapes when an empty line and the shapes heading come next. Each function reports its
 * failure through ResultsLines and returns false at the first mismatch, which can leave the
 * summary partly filled.
 */
#include "results/analysis_summary_reader.h"

#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "report/results_layouts.h"
#include "results/results_lines.h"

namespace pellucida {

namespace {

// Every block but the last must hold this many strata, so a block that follows a shorter one is
// rejected.
constexpr int kStrataPerBlock = 15;

// A missing count passes unchecked. The sum is taken in 64 bits so that two counts near the 32-bit
// maximum cannot wrap: 2147483647 + 1 stays 2147483648 and fails to match any printed total.
bool checkTotal(ResultsLines& lines, int line, std::optional<std::int32_t> total, std::optional<std::int32_t> a,
                std::optional<std::int32_t> b, std::string_view what) {
  if (!total || !a || !b) return true;
  if (static_cast<std::int64_t>(*a) + *b == *total) return true;
  return lines.fail(line, "the counts do not add up: " + std::string(what));
}

// The table of stratum shapes: a row for each pair of counts, in their
// order.
bool readStratumShapes(ResultsLines& lines, DataSummary& summary, int groupsLine) {
  const ResultsLayouts& layouts = resultsLayouts();
  if (!lines.expectEmpty() || !lines.expect(layouts.shapesHeading)) return false;
  // The totals are kept in 64 bits because a row multiplies its counts by its strata: 1000 cases
  // in each of 3000000 strata already gives 3000000000.
  std::int64_t cases = 0;
  std::int64_t controls = 0;
  std::int64_t strata = 0;
  std::int64_t informative = 0;
  while (const TextLine* line = lines.peek(0)) {
    std::optional<std::vector<MatchedField>> row = lines.match(*line, layouts.shapeRow);
    if (!row) break;
    const StratumShape shape{row->at(0).integer, row->at(1).integer, row->at(2).integer};
    const std::vector<StratumShape>& earlier = summary.shapes;
    // Rows must rise strictly by (cases, controls), cases first. After (1,2), a row of (1,3) or
    // (2,0) may stand, but not (1,2) again or (0,5). Each row must also count at least one
    // stratum.
    if (shape.cases < 0 || shape.controls < 0 || shape.strata < 1 ||
        (!earlier.empty() && std::make_pair(earlier.back().cases, earlier.back().controls) >=
                                 std::make_pair(shape.cases, shape.controls))) {
      return lines.failAt(
          *line, "a row of the table of stratum shapes, after those of fewer cases and controls, should stand here");
    }
    cases += static_cast<std::int64_t>(shape.cases) * shape.strata;
    controls += static_cast<std::int64_t>(shape.controls) * shape.strata;
    strata += shape.strata;
    // Strata of shape (0,3) or (2,0) add to the totals of cases and controls but do not count as
    // informative.
    if (shape.cases > 0 && shape.controls > 0) informative += shape.strata;
    summary.shapes.push_back(shape);
    lines.take();
  }
  // The loop ends at the first line that is not a row. If no row matched at all, the failure
  // points at that line, or at the end of input.
  if (summary.shapes.empty()) {
    const TextLine* line = lines.peek(0);
    return line == nullptr ? lines.cutShort("a row of the table of stratum shapes")
                           : lines.failAt(*line, "a row of the table of stratum shapes should stand here");
  }
  // Only the stratum total needs a range check, since the informative strata are a subset of it
  // and fit in 32 bits whenever it does.
  if (strata > std::numeric_limits<std::int32_t>::max())
    return lines.fail(groupsLine, "the table counts too many strata");
  summary.strata = static_cast<std::int32_t>(strata);
  summary.informativeStrata = static_cast<std::int32_t>(informative);
  // The comparison is made only when both group counts were printed in full.
  if (summary.cases && summary.controls && (cases != *summary.cases || controls != *summary.controls)) {
    return lines.fail(groupsLine, "the table of stratum shapes counts other numbers of cases and controls");
  }
  return true;
}

}  // namespace

// Each expect checks a line against its layout and takes it, so the four lines must stand in this
// order with nothing between them. The line of the first is handed back in firstLine.
bool readDataSummary(ResultsLines& lines, DataSummary& summary, int& firstLine, int& groupsLine) {
  const ResultsLayouts& layouts = resultsLayouts();
  std::vector<MatchedField> fields;
  int number = 0;
  if (!lines.expect(layouts.recordsRead, fields, number)) return false;
  firstLine = number;
  summary.recordsRead = printedCount(fields.at(0));
  if (!lines.expect(layouts.incomplete, fields, number)) return false;
  summary.incompleteRecords = printedCount(fields.at(0));
  if (!lines.expect(layouts.complete, fields, number)) return false;
  summary.completeRecords = printedCount(fields.at(0));
  if (!checkTotal(lines, number, summary.recordsRead, summary.incompleteRecords, summary.completeRecords,
                  "the records read are not those missing a variable and those complete")) {
    return false;
  }
  if (!lines.expect(layouts.groups, fields, groupsLine)) return false;
  summary.cases = printedCount(fields.at(0));
  summary.caseCode = printedNumber(fields.at(1));
  summary.controls = printedCount(fields.at(2));
  summary.controlCode = printedNumber(fields.at(3));
  return checkTotal(lines, groupsLine, summary.completeRecords, summary.cases, summary.controls,
                    "the complete records are not the cases and the controls");
}

// Which form is read depends on two lines of lookahead: an empty line followed by the shapes
// heading.
bool readStratumTable(ResultsLines& lines, DataSummary& summary, int groupsLine) {
  const ResultsLayouts& layouts = resultsLayouts();
  if (lines.isEmptyAt(0) && lines.isAt(1, layouts.shapesHeading)) return readStratumShapes(lines, summary, groupsLine);
  std::int64_t cases = 0;
  std::int64_t controls = 0;
  std::int32_t informative = 0;
  // This turns false once any count cell is asterisks. From then on, the sums include cells whose
  // counts were not printed, so both the informative count and the cross-check are skipped.
  bool countsKnown = true;
  std::size_t blockSize = 0;
  do {
    // This runs from the second block on and requires the block before it to have been full.
    // Blocks of 15, 15 and 7 pass; blocks of 15, 7 and 3 fail at the third. peek(1) is the new
    // block's strata line, which the loop condition has already seen.
    if (blockSize != 0 && blockSize < static_cast<std::size_t>(kStrataPerBlock)) {
      return lines.fail(lines.peek(1)->number, "a block of the stratum table follows one of fewer than 15 strata");
    }
    std::vector<MatchedField> ids;
    std::vector<MatchedField> caseCounts;
    std::vector<MatchedField> controlCounts;
    int casesLine = 0;
    int controlsLine = 0;
    if (!lines.expectEmpty() || !lines.expect(layouts.strata, ids) ||
        !lines.expect(layouts.strataCases, caseCounts, casesLine) ||
        !lines.expect(layouts.strataControls, controlCounts, controlsLine)) {
      return false;
    }
    // Each line of counts must hold one field for each stratum id on the strata line.
    if (caseCounts.size() != ids.size()) return lines.fail(casesLine, "the line counts another number of strata");
    if (controlCounts.size() != ids.size()) return lines.fail(controlsLine, "the line counts another number of strata");
    for (std::size_t k = 0; k < ids.size(); ++k) {
      countsKnown = countsKnown && !caseCounts.at(k).asterisks && !controlCounts.at(k).asterisks;
      cases += caseCounts.at(k).integer;
      controls += controlCounts.at(k).integer;
      if (caseCounts.at(k).integer > 0 && controlCounts.at(k).integer > 0) ++informative;
    }
    blockSize = ids.size();
    summary.strata += static_cast<std::int32_t>(ids.size());
  } while (lines.isEmptyAt(0) && lines.isAt(1, layouts.strata));
  if (countsKnown) summary.informativeStrata = informative;
  if (countsKnown && summary.cases && summary.controls && (cases != *summary.cases || controls != *summary.controls)) {
    return lines.fail(groupsLine, "the stratum table counts other numbers of cases and controls");
  }
  return true;
}

}  // namespace pellucida
