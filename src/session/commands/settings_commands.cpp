// SWITCH, LEVEL, TOL, CASES, CONTROLS and (under the extended limits)
// PENALTY: the settings a fit reads.
#include <optional>
#include <string_view>

#include "report/typed_input.h"
#include "session/commands/handlers.h"
#include "session/session.h"

namespace pellucida {

namespace {

// The number typed after LEVEL or TOL: the first 10 characters of the argument.
std::optional<double> typedNumber(const Session& session) {
  return readNumber(std::string_view(session.commandLine.argument.data(), 10));
}

}  // namespace

Outcome switchCommand(Session& session) {
  static const LineLayout kOn(R"((" The switch is ON.  Coefficients will be printed ", "at every iteration."))");
  static const LineLayout kOff(R"((" The switch is OFF.  Coefficients will NOT be printed ", "at every iteration."))");
  const std::string_view letters(session.commandLine.argument.data(), 2);
  if (letters == "ON") {
    session.printIterations = true;
  } else if (letters == "OF") {
    session.printIterations = false;
  } else {
    return CommandError::ErrorInCommandLine;
  }
  writeLines(session.screen, session.printIterations ? kOn : kOff);
  return Outcome::success();
}

Outcome levelCommand(Session& session) {
  const std::optional<double> level = typedNumber(session);
  if (!level) return CommandError::ErrorInCommandLine;
  if (*level < 50.0 || *level >= 100.0) return CommandError::LevelOutOfRange;
  session.confidenceLevel = *level;
  return Outcome::success();
}

Outcome tolCommand(Session& session) {
  const std::optional<double> tolerance = typedNumber(session);
  if (!tolerance) return CommandError::ErrorInCommandLine;
  session.tolerance = *tolerance;
  return Outcome::success();
}

// The word after PENALTY, whole: FIRTH or NONE.
Outcome penaltyCommand(Session& session) {
  const std::string_view word = session.commandLine.argumentText();
  if (word == "FIRTH") {
    session.penalty = Penalty::Firth;
  } else if (word == "NONE") {
    session.penalty = Penalty::None;
  } else {
    return CommandError::PenaltyUnknown;
  }
  return Outcome::success();
}

Outcome casesCommand(Session& session) {
  session.controlsFirst = false;
  return Outcome::success();
}

Outcome controlsCommand(Session& session) {
  session.controlsFirst = true;
  return Outcome::success();
}

}  // namespace pellucida
