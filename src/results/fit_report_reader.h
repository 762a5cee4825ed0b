// The report of a fitted model, read back: under the extended limits the
// method and the log-likelihoods, the two statistics, the dependent
// variable, the coefficient table and the table of confidence limits.
#pragma once

#include "results/fit_record.h"

namespace pellucida {

class ResultsLines;

// The report, from the empty line before it; the coefficient table must
// have a row for each degree of freedom of the statistics, and the table
// of limits the same terms in the same order.
bool readReport(ResultsLines& lines, FitRecord& fit);

}  // namespace pellucida
