// The command loop: a command read, run and its outcome reported, until
// QUIT. Apart from the session's record (session.cpp), which the readers,
// the handlers, the notices and the error exit below the loop all use.
#include "session/command_reader.h"
#include "session/command_table.h"
#include "session/commands/handlers.h"
#include "session/error_table.h"
#include "session/notices.h"
#include "session/program_options.h"
#include "session/session.h"
#include "session/session_control.h"

namespace pellucida {

int runSession(Session& session) {
  startUp(session);
  while (!session.quitRequested) {
    if (!readCommand(session)) {
      // The keyboard's input has ended for good: nothing more can be typed.
      static_cast<void>(quitCommand(session));
      break;
    }
    const std::string_view word = wordText(session.commandLine.word(1));
    const CommandNumber command = recogniseCommand(word, session.limits.extended);
    const Outcome outcome = dispatch(session, command);
    if (outcome.failed()) raiseError(session, *outcome.failure());
    if (command == CommandNumber::None) noteExtendedCommand(session, word.substr(0, 2));
    showNotices(session);
    // Results reach the file or the printer at the end of every command, so
    // nothing already reported is lost if the program is stopped later.
    session.resultsDestination->flush();
    if (session.resultsDestination->failed()) closeResults(session);
    session.screen.flush();
    // Nobody sees the screen any more: the session cannot go on.
    if (session.screen.failed()) static_cast<void>(quitCommand(session));
  }
  if (session.screen.failed()) {
    session.exitStatus = kExitFailure;
    if (session.devices.errors != nullptr) {
      writeProblem(*session.devices.errors, kScreenLost);
    }
  }
  return session.exitStatus;
}

}  // namespace pellucida
