#include "session/session.h"

#include <array>
#include <string_view>

#include "session/batch_file.h"
#include "session/command_reader.h"
#include "session/error_table.h"
#include "session/handlers.h"
#include "session/session_control.h"

namespace pellucida {

Session::Session(Devices devicesIn)
    : devices(devicesIn), screen(devicesIn.console), resultsDestination(&screen) {
  activeFileName.fill(' ');
  for (std::size_t i = 0; i < termOrder.size(); ++i) termOrder.at(i) = static_cast<std::int32_t>(i + 1);
}

Session::~Session() = default;

namespace {

// The command prefixes from number 17 down to number 1.
constexpr std::string_view kKeywordTable = "MESWTOFISUSTLENACALRCOUSHEOUESMOQU";
constexpr int kCommandCount = 17;

}  // namespace

CommandNumber recogniseCommand(std::string_view word) {
  if (word.size() < 2) return CommandNumber::None;
  const std::string_view letters = word.substr(0, 2);
  for (int number = kCommandCount; number >= 1; --number) {
    const auto offset = static_cast<std::size_t>(2 * (kCommandCount - number));
    if (kKeywordTable.substr(offset, 2) == letters) return static_cast<CommandNumber>(number);
  }
  return CommandNumber::None;
}

void endBatch(Session& session) {
  session.batchActive = false;
  session.batchFile.reset();
}

void quitSession(Session& session) {
  ByteSink& console = session.devices.console;
  if (session.screen.lineOpen()) console.write("\r\n");
  console.write(" \r\n");
  if (session.resultsDestination != &session.screen) session.resultsDestination->close();
  session.resultsDestination = &session.screen;
  session.resultsUnit.reset();
  session.resultsSink.reset();
  session.activeFile.reset();
  session.activeFileOpen = false;
  session.batchFile.reset();
  session.batchActive = false;
  console.flush();
  session.quitRequested = true;
}

Outcome dispatch(Session& session, CommandNumber command) {
  switch (command) {
    case CommandNumber::None: return CommandError::ErrorInCommandLine;
    case CommandNumber::Quit: quitSession(session); return Outcome::success();
    case CommandNumber::Model: return modelCommand(session);
    case CommandNumber::Estimate: return estimateCommand(session);
    case CommandNumber::Output: return routeOutput(session);
    case CommandNumber::Help: return helpCommand(session);
    case CommandNumber::Use: return useCommand(session);
    case CommandNumber::Controls: return controlsCommand(session);
    case CommandNumber::LR: return lrCommand(session);
    case CommandNumber::Cases: return casesCommand(session);
    case CommandNumber::Names: return namesCommand(session);
    case CommandNumber::Level: return levelCommand(session);
    case CommandNumber::Stratum: return stratumCommand(session);
    case CommandNumber::Submit: return startBatch(session);
    case CommandNumber::Filename: return filenameCommand(session);
    case CommandNumber::Tol: return tolCommand(session);
    case CommandNumber::Switch: return switchCommand(session);
    case CommandNumber::Message: return messageCommand(session);
  }
  return CommandError::ErrorInCommandLine;
}

int runSession(Session& session) {
  startUp(session);
  while (!session.quitRequested) {
    if (!readCommand(session)) {
      // The keyboard's input has ended for good: nothing more can be typed.
      quitSession(session);
      break;
    }
    const Outcome outcome = dispatch(session, recogniseCommand(wordText(session.commandLine.word(1))));
    if (outcome.failed()) raiseError(session, *outcome.failure());
    // Results reach the file or the printer at the end of every command, so
    // nothing already reported is lost if the program is stopped later.
    session.resultsDestination->flush();
    session.screen.flush();
  }
  return 0;
}

}  // namespace pellucida
