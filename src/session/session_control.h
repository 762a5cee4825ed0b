// Start-up, the command loop and the batch state of a session.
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
};

// The command selected by the first two letters of a word.
CommandNumber recogniseCommand(std::string_view word);

// Clock read, banner, acknowledgement, limitations and the greeting.
void startUp(Session& session);

// Runs start-up and the loop until QUIT (or the keyboard's input ends for
// good); returns the exit status.
int runSession(Session& session);

// Runs the handler of one command.
Outcome dispatch(Session& session, CommandNumber command);

// Ends a running batch: back to the keyboard.
void endBatch(Session& session);

// Ends the program as QUIT does.
void quitSession(Session& session);

}  // namespace pellucida
