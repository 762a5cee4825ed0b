/*
 * Builds a session's starting state and handles three small jobs on it: naming the open data file,
 * ending a batch, and sending results back to the screen.
 */
#include "session/session.h"

#include <algorithm>

#include "session/batch_file.h"
#include "session/program_options.h"
#include "session/session_control.h"

namespace pellucida {

// &screen can be taken here because screen is declared, and so built, before resultsDestination.
// termOrder starts as 1, 2, 3 and so on to its size.
Session::Session(Devices devicesIn, const ProgramLimits& limitsIn)
    : devices(devicesIn), limits(limitsIn), screen(devicesIn.console), resultsDestination(&screen) {
  activeFileName.fill(' ');
  for (std::size_t i = 0; i < termOrder.size(); ++i) termOrder.at(i) = static_cast<std::int32_t>(i + 1);
}

Session::~Session() = default;

std::string openedFileName(const Session& session) {
  // A negative length counts as 0 and a length past the buffer is cut to its size, so the copy
  // stays inside the array.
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
  // failed() is read after close(), so a failure while closing also counts as lost results.
  const bool lost = session.resultsDestination->failed();
  // The pointer goes back to the screen before the unit is released, so it never names a freed
  // unit.
  session.resultsDestination = &session.screen;
  session.resultsUnit.reset();
  session.resultsSink.reset();
  if (!lost) return;
  // resultsName is not cleared, so the message still names the file or the printer.
  writeLines(session.screen, kNotWritten, {std::string_view(session.resultsName)});
  session.exitStatus = kExitFailure;
}

}  // namespace pellucida
