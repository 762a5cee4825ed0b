// The fit's progress as ESTIMATE prints it, read back: the criterion and
// the tolerance, the step lines and, under SWITCH ON, the coefficients
// after each step.
#pragma once

#include <cstddef>
#include <vector>

#include "results/fit_record.h"

namespace pellucida {

class ResultsLines;

// The header, the step lines (2, 3, ...) and, under SWITCH ON, the lines
// of coefficients after every step that did not converge. Each group of
// coefficient lines holds the same number of values, four to a line;
// `groups` gets the number of values of each group, the group before the
// first step first.
bool readProgress(ResultsLines& lines, FitRecord& fit, std::vector<std::size_t>& groups);

// Every step that did not converge shows all the coefficients.
// `converged`: the steps are those of a fit that ended at a maximum, as
// a reported one did.
bool checkProgress(ResultsLines& lines, const FitRecord& fit, const std::vector<std::size_t>& groups, bool converged);

}  // namespace pellucida
