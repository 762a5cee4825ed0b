// What ESTIMATE prints about the assembled analysis set before it fits.
#pragma once

#include "model/model.h"
#include "report/fixed_format.h"

namespace pellucida {

// Records read, missing and complete; the numbers of cases and controls
// with their response codes. With `widen` (the extended limits) a count too
// wide for its field is printed in full, widening its line, instead of as
// asterisks.
void printDataSummary(const AnalysisSet& analysis, OutputUnit& results, bool widen = false);

// Each stratum's identifier and its numbers of cases and controls, fifteen
// strata to a block. With `widen` (the extended limits) a block whose
// counts are too wide for its columns widens all of them.
void printStratumTable(const AnalysisSet& analysis, OutputUnit& results, bool widen = false);

// For each shape of stratum, its numbers of cases and controls, the number
// of strata of that shape, in the order of the cases and then of the
// controls: what stands for the stratum table of a study of more strata
// than the fixed limits allow.
void printStratumShapes(const AnalysisSet& analysis, OutputUnit& results);

// The stratum table, or under the extended limits for more than
// `tableLimit` strata the table of their shapes.
void printStrata(const AnalysisSet& analysis, OutputUnit& results, bool extended, std::int32_t tableLimit);

}  // namespace pellucida
