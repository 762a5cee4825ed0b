// The message that ESTIMATE prints in place of the report when the data
// are separated, read back.
#pragma once

#include "results/fit_record.h"

namespace pellucida {

class ResultsLines;

// From the empty line before the message: that the data are separated, the
// model, the terms that go to infinity (or that no single one does) and the
// advice. Results written before the model was shown go on to the terms at
// once.
bool readSeparation(ResultsLines& lines, FitRecord& fit);

}  // namespace pellucida
