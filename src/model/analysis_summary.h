// What ESTIMATE prints about the assembled analysis set before it fits.
#pragma once

#include "model/model.h"
#include "report/fixed_format.h"

namespace pellucida {

// Records read, missing and complete; the numbers of cases and controls
// with their response codes.
void printDataSummary(const AnalysisSet& analysis, OutputUnit& results);

// Each stratum's identifier and its numbers of cases and controls, fifteen
// strata to a block.
void printStratumTable(const AnalysisSet& analysis, OutputUnit& results);

}  // namespace pellucida
