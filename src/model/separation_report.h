// What ESTIMATE prints in place of the report when the maximum likelihood
// estimates do not exist.
#pragma once

#include <cstdint>
#include <span>

#include "datafile/variable_directory.h"
#include "model/model.h"
#include "report/fixed_format.h"

namespace pellucida {

// That the data are separated; the model (its dependent variable and every
// term, one for each of `infinite`); the terms whose coefficients go to infinity
// in every maximising sequence, each with its sign (`infinite`: +1, -1 or 0
// for each term, with the signs of the cases), labelled as the report
// labels them, or that no single one does; and that PENALTY FIRTH gives
// finite estimates.
void printSeparation(const ModelSpec& model, const VariableDirectory& directory, std::span<const std::int32_t> infinite,
                     OutputUnit& destination);

}  // namespace pellucida
