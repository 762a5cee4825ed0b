// The table that EXACT prints after its data summary and stratum table,
// read back: the tests of each term, then their estimates and limits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "results/analysis_summary_reader.h"
#include "results/printed_line.h"

namespace pellucida {

class ResultsLines;

// A term of an EXACT table: its row of tests and its row of limits.
struct ExactRow {
  std::string term;  // the variables of a product term joined by '*', as A*B
  int line = 0;      // the line of its row of tests
  // The sufficient statistic and its range; nothing where asterisks stand.
  std::optional<std::int32_t> statistic;
  std::optional<std::int32_t> minimum;
  std::optional<std::int32_t> maximum;
  PrintedNumber pProbability;
  PrintedNumber midPProbability;
  PrintedNumber pScore;
  PrintedNumber midPScore;
  // "CMLE" or "MUE"; empty when the statistic takes a single value and
  // there is no estimate.
  std::string kind;
  PrintedNumber estimate;
  PrintedNumber lowerLimit;  // missing where it is infinite, as where it was not printed
  PrintedNumber upperLimit;
  bool lowerInfinite = false;  // -Infinity stands for the lower limit
  bool upperInfinite = false;  // +Infinity for the upper limit and its odds ratio
  PrintedNumber oddsRatio;
  PrintedNumber oddsRatioLower;
  PrintedNumber oddsRatioUpper;
};

// What an EXACT command printed: its data summary and stratum table, and a
// row for each term asked for.
struct ExactTable {
  int number = 0;  // from 1, in the order of the file
  int line = 0;    // its first line: the data summary
  DataSummary summary;
  PrintedNumber level;  // of the confidence limits, in percent
  std::vector<ExactRow> rows;
};

// After the data summary and the stratum table, which `table` holds with
// the line of the first: from the empty line before its title, the tests of
// each term, then their limits in the same order.
bool readExactTable(ResultsLines& lines, ExactTable& table);

}  // namespace pellucida
