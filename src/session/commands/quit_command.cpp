// QUIT: ends the session. The loop ends it the same way when the keyboard's
// input has ended for good.
#include "session/batch_file.h"
#include "session/commands/handlers.h"
#include "session/session.h"

namespace pellucida {

Outcome quitCommand(Session& session) {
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
  return Outcome::success();
}

}  // namespace pellucida
