// The handlers of the commands, one per command, each in its own file.
#pragma once

#include "session/command_error.h"

namespace pellucida {

struct Session;

Outcome modelCommand(Session& session);
Outcome estimateCommand(Session& session);
Outcome routeOutput(Session& session);
Outcome helpCommand(Session& session);
Outcome useCommand(Session& session);
Outcome controlsCommand(Session& session);
Outcome lrCommand(Session& session);
Outcome casesCommand(Session& session);
Outcome namesCommand(Session& session);
Outcome levelCommand(Session& session);
Outcome stratumCommand(Session& session);
Outcome startBatch(Session& session);
Outcome filenameCommand(Session& session);
Outcome tolCommand(Session& session);
Outcome switchCommand(Session& session);
Outcome messageCommand(Session& session);

}  // namespace pellucida
