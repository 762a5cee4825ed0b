// The one table of commands: the two letters a line starts with, how the
// command reader splits such a line, and the handler the loop runs for it.
#pragma once

#include <string_view>

#include "session/command_error.h"

namespace pellucida {

struct Session;

enum class CommandNumber {
  None = 0,
  Quit,
  Model,
  Estimate,
  Output,
  Help,
  Use,
  Controls,
  LR,
  Cases,
  Names,
  Level,
  Stratum,
  Submit,
  Filename,
  Tol,
  Switch,
  Message,
  // Thin data.
  Penalty,
  Drop,
  Exact,
};

// How the command reader treats a line, by its first two letters:
// VariableList lines are split into checked name words, NoArgument lines
// keep only their command word, Argument lines keep the text after it.
enum class CommandClass { VariableList, NoArgument, Argument };

// The class of a line starting with these two letters (Argument when no
// entry of the table starts with them). The commands of the extended mode
// (PENALTY, DROP, EXACT) are in the table only when `extended` is true:
// without it their letters name nothing, as they always did.
CommandClass classify(std::string_view prefix, bool extended);

// The command selected by the first two letters of a word.
CommandNumber recogniseCommand(std::string_view word, bool extended);

// The name of the command of --extended alone that a line starting with
// these two letters runs under it, when `extended` is false: the letters
// that name nothing here name it there. Empty otherwise.
std::string_view extendedCommandName(std::string_view prefix, bool extended);

// Runs the handler of one command; None is an error in the command line.
Outcome dispatch(Session& session, CommandNumber command);

}  // namespace pellucida
