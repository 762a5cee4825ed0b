// Reads, joins and splits command lines.
#pragma once

// The name rule (checkVariableName) and upper-casing (upperCaseChar) that
// the reader applies are shared with the data file side.
#include "datafile/variable_name.h"
#include "platform/character_class.h"
#include "session/command_table.h"

namespace pellucida {

struct Session;

// Reads one accepted command into session.commandLine. Prompts at the
// keyboard, reports malformed lines itself (ending a running batch) and
// reads again. Returns false only when the keyboard's input has ended for
// good, so that no command can ever come.
bool readCommand(Session& session);

// The command that the next line of a running batch begins, left to be
// read: None at the keyboard, at the end of the batch, or where its letters
// name no command.
CommandNumber nextBatchCommand(Session& session);

}  // namespace pellucida
