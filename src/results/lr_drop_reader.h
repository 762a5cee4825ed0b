// The tables of LR and DROP, read back: each a heading and a row for each
// term of the fit they test, attached to that fit.
#pragma once

#include <vector>

#include "results/fit_record.h"

namespace pellucida {

class ResultsLines;

// An LR table, or a DROP table, from its heading. LR and DROP test the
// last fit that ESTIMATE completed: the table goes to the last of `fits`,
// whose terms it must name in their order, or, when there is none, to a
// fit that is not in the file, added to `fits`.
bool readLrTable(ResultsLines& lines, std::vector<FitRecord>& fits);
bool readDropTable(ResultsLines& lines, std::vector<FitRecord>& fits);

}  // namespace pellucida
