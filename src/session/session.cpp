#include "session/session.h"

#include <algorithm>

#include "session/batch_file.h"
#include "session/command_reader.h"
#include "session/command_table.h"
#include "session/commands/handlers.h"
#include "session/error_table.h"
#include "session/notices.h"
#include "session/program_options.h"
#include "session/session_control.h"

namespace pellucida {

Session::Session(Devices devicesIn, const ProgramLimits& limitsIn)
    : devices(devicesIn), limits(limitsIn), screen(devicesIn.console), resultsDestination(&screen) {
  activeFileName.fill(' ');
  for (std::size_t i = 0; i < termOrder.size(); ++i) termOrder.at(i) = static_cast<std::int32_t>(i + 1);
}

Session::~Session() = default;

std::string openedFileName(const Session& session) {
  const auto length = static_cast<std::size_t>(std::max(session.activeFileNameLength, 0));
  return std::string(session.activeFileName.data(), std::min(length, session.activeFileName.size())) + ".SYS";
}

void endBatch(Session& session) {
  session.batchActive = false;
  session.batchFile.reset();
}

void closeResults(Session& session) {
  static const LineLayout kNotWritten(R"((" Results could not be written to ", A, "."))");
  if (session.resultsDestination == &session.screen) return;
  session.resultsDestination->close();
  const bool lost = session.resultsDestination->failed();
  session.resultsDestination = &session.screen;
  session.resultsUnit.reset();
  session.resultsSink.reset();
  if (!lost) return;
  writeLines(session.screen, kNotWritten, {std::string_view(session.resultsName)});
  session.exitStatus = kExitFailure;
}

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
