// The table that DROP prints: for each term of the fitted model, the
// likelihood-ratio test of its coefficient being 0, with one degree of
// freedom, and its P value.
#pragma once

#include <span>

#include "datafile/variable_directory.h"
#include "estimation/fit/likelihood_ratio_tests.h"
#include "model/model.h"
#include "report/fixed_format.h"

namespace pellucida {

// The heading of the method (the refit without each term, or under Firth's
// penalty the penalised test), the column titles, then a row for each test
// in the order of the model's terms, labelled as the fit report labels
// them; a refit that failed says so in its row.
void printDropTable(const ModelSpec& model, const VariableDirectory& directory, Penalty penalty,
                    std::span<const TermTest> tests, OutputUnit& destination);

}  // namespace pellucida
