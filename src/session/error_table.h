#pragma once

#include "report/fixed_format.h"
#include "session/command_error.h"

namespace pellucida {

struct Session;

// The layout of an error's message, from the one error table.
const LineLayout& errorMessage(CommandError error);

// The error exit: prints the message on the screen and ends a running batch.
void raiseError(Session& session, const Failure& failure);

}  // namespace pellucida
