// QUIT: ends the session. The loop ends it the same way when the keyboard's
// input has ended for good.
#include "session/batch_file.h"
#include "session/commands/handlers.h"
#include "session/session.h"
#include "session/session_control.h"

namespace pellucida {

Outcome quitCommand(Session& session) {
  // Results that could not all be written are reported before the end.
  closeResults(session);
  ByteSink& console = session.devices.console;
  if (session.screen.lineOpen()) console.write("\r\n");
  console.write(" \r\n");
  session.activeFile.reset();
  session.activeFileOpen = false;
  session.batchFile.reset();
  session.batchActive = false;
  console.flush();
  session.quitRequested = true;
  return Outcome::success();
}

}  // namespace pellucida
