// The data summary and the stratum table (or the table of stratum shapes)
// that ESTIMATE and EXACT print before their results, read back.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "results/printed_line.h"

namespace pellucida {

class ResultsLines;

// A row of the table of stratum shapes that stands for the stratum table
// of a study of many strata (the extended limits): the strata of
// `cases` cases and `controls` controls.
struct StratumShape {
  std::int32_t cases = 0;
  std::int32_t controls = 0;
  std::int32_t strata = 0;
};

// The data summary and the stratum table of an ESTIMATE. A count too wide
// for its field (asterisks) is missing; under the extended limits counts
// widen their fields instead, and are read in full.
struct DataSummary {
  std::optional<std::int32_t> recordsRead;
  std::optional<std::int32_t> incompleteRecords;
  std::optional<std::int32_t> completeRecords;
  std::optional<std::int32_t> cases;
  std::optional<std::int32_t> controls;
  PrintedNumber caseCode;
  PrintedNumber controlCode;
  std::int32_t strata = 0;  // columns of the stratum table: the matched sets
  // The strata with a case and a control, the only ones that inform the
  // fit; nothing when a count of the table is asterisks.
  std::optional<std::int32_t> informativeStrata;
  std::vector<StratumShape> shapes;  // the table of shapes, when it stands for the stratum table
};

// The four lines of the data summary, the first of them at `firstLine`,
// the line of the cases and controls at `groupsLine`.
bool readDataSummary(ResultsLines& lines, DataSummary& summary, int& firstLine, int& groupsLine);

// Blocks of 15 strata, the last one shorter; or the table of their shapes.
// Their counts of cases and controls must be those of the data summary.
bool readStratumTable(ResultsLines& lines, DataSummary& summary, int groupsLine);

}  // namespace pellucida
