// The table that EXACT prints: for each term asked for, its sufficient
// statistic and the exact tests, then its estimate, exact confidence
// limits and odds ratios.
#pragma once

#include <span>

#include "datafile/variable_directory.h"
#include "estimation/exact/exact_conditional.h"
#include "model/model.h"
#include "report/fixed_format.h"

namespace pellucida {

struct ExactReport {
  const ModelSpec& model;
  const VariableDirectory& directory;
  double confidenceLevel;                     // of the limits, in percent
  std::span<const ExactTermResult> results;  // in the order asked for
};

// The tests, then the limits, each term labelled as the fit report labels
// it (the leading factors of a product term on lines of their own), and a
// legend of the estimates' kinds.
void printExactTable(const ExactReport& report, OutputUnit& destination);

}  // namespace pellucida
