/*
 * Reads back EXACT's table in two passes over the same terms. The first pass reads the rows of
 * tests, and each one makes a new ExactRow. The second reads the rows of limits, which must name
 * those terms in the same order, and fills in the rows already made. A product term prints its
 * leading factors on lines of their own, and the row belongs to the line of its last factor.
 */
#include "results/exact_table_reader.h"

#include <cstddef>
#include <utility>

#include "report/results_layouts.h"
#include "results/results_lines.h"

namespace pellucida {

namespace {

bool readExactLimitRow(ResultsLines& lines, ExactRow& row) {
  const ResultsLayouts& layouts = resultsLayouts();
  // This is set to whichever of the four layouts the row matched, and it decides how the numbers
  // are placed.
  const ResultsLine* kind = nullptr;
  std::vector<MatchedField> fields;
  int number = 0;
  if (!lines.expectTermRow(
          row.term, "the table's tests", "a row of EXACT's limits",
          {&layouts.exactLimitRow, &layouts.exactLowerOpen, &layouts.exactUpperOpen, &layouts.exactNoEstimate}, kind,
          fields, number)) {
    return false;
  }
  // A row with no estimate leaves kind empty and every limit missing.
  if (kind == &layouts.exactNoEstimate) return true;
  row.kind = fields.at(1).text;
  if (row.kind != "CMLE" && row.kind != "MUE")
    return lines.fail(number, "the kind of estimate is neither CMLE nor MUE");
  // The numbers after the kind, with the infinite limits in their places.
  row.lowerInfinite = kind == &layouts.exactLowerOpen;
  row.upperInfinite = kind == &layouts.exactUpperOpen;
  std::vector<PrintedNumber> numbers;
  for (std::size_t k = 2; k < fields.size(); ++k) numbers.push_back(printedNumber(fields.at(k)));
  // An open lower limit prints five numbers: the estimate, the upper limit and the three odds
  // ratios. A missing value at the front then lines them up with indices 0 to 5.
  if (row.lowerInfinite) numbers.insert(numbers.begin(), PrintedNumber{});
  if (row.upperInfinite) {
    // An open upper limit prints four numbers: lower, estimate, odds ratio lower and odds ratio.
    // Inserting at 2 and appending gives lower, estimate, missing, odds ratio lower, odds ratio,
    // missing.
    numbers.insert(numbers.begin() + 2, PrintedNumber{});
    numbers.push_back(PrintedNumber{});
  }
  row.lowerLimit = numbers.at(0);
  row.estimate = numbers.at(1);
  row.upperLimit = numbers.at(2);
  row.oddsRatioLower = numbers.at(3);
  row.oddsRatio = numbers.at(4);
  row.oddsRatioUpper = numbers.at(5);
  return true;
}

}  // namespace

bool readExactTable(ResultsLines& lines, ExactTable& table) {
  const ResultsLayouts& layouts = resultsLayouts();
  if (!lines.expectEmpty() || !lines.expect(layouts.exactTitle) || !lines.expect(layouts.exactTestTitles) ||
      !lines.expect(layouts.exactTestTitles2) || !lines.expectEmpty()) {
    return false;
  }
  // This holds the factors of a product term still waiting for its last factor, and it is empty
  // between terms.
  std::vector<std::string> leading;
  const bool read = lines.readTermRows(
      layouts.leadingFactor, {&layouts.exactTestRow}, leading,
      [&](std::string name, int number, const ResultsLine&, const std::vector<MatchedField>& fields) {
        ExactRow row;
        row.term = std::move(name);
        row.line = number;
        // Field 0 is the term's name. A count printed as asterisks reads as missing.
        row.statistic = printedCount(fields.at(1));
        row.minimum = printedCount(fields.at(2));
        row.maximum = printedCount(fields.at(3));
        row.pProbability = printedNumber(fields.at(4));
        row.midPProbability = printedNumber(fields.at(5));
        row.pScore = printedNumber(fields.at(6));
        row.midPScore = printedNumber(fields.at(7));
        table.rows.push_back(std::move(row));
      });
  if (!read) return false;
  const TextLine* next = lines.peek(0);
  // At the end of input, the message depends on whether a product term was left without its last
  // factor.
  if (next == nullptr) {
    return lines.cutShort(leading.empty() ? "a row of an EXACT table's tests"
                                          : "the row of a product term's last factor");
  }
  // Reading stopped at a line that is not a row, so the product term left open there has no last
  // factor.
  if (!leading.empty()) return lines.failAt(*next, "the last factor of a product term should stand here");
  if (table.rows.empty()) return lines.failAt(*next, "a row of an EXACT table's tests should stand here");
  std::vector<MatchedField> fields;
  if (!lines.expectEmpty() || !lines.expect(layouts.exactLevel, fields) || !lines.expect(layouts.exactLimitTitles) ||
      !lines.expect(layouts.exactLimitTitles2) || !lines.expectEmpty()) {
    return false;
  }
  table.level = printedNumber(fields.at(0));
  // Limit rows are read in the order of the test rows, and each must carry that row's term name.
  for (ExactRow& row : table.rows) {
    if (!readExactLimitRow(lines, row)) return false;
  }
  return lines.expectEmpty() && lines.expect(layouts.exactLegend);
}

}  // namespace pellucida
