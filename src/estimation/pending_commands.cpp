// ESTIMATE and LR are recognised; their work arrives with the analysis.
#include "session/handlers.h"

namespace pellucida {

Outcome estimateCommand(Session&) { return Outcome::success(); }
Outcome lrCommand(Session&) { return Outcome::success(); }

}  // namespace pellucida
