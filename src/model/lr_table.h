// The table that LR prints: a likelihood-ratio statistic with one degree of
// freedom for each coefficient of the fitted model, and its P value.
#pragma once

#include <span>

#include "datafile/variable_directory.h"
#include "model/model.h"
#include "report/fixed_format.h"

namespace pellucida {

// The heading, then a row for each statistic in the order of the model's
// terms, labelled as the fit report labels them (the leading factors of a
// product term on lines of their own). `statistics` holds one statistic for
// each term.
void printLrTable(const ModelSpec& model, const VariableDirectory& directory, std::span<const double> statistics,
                  OutputUnit& destination);

}  // namespace pellucida
