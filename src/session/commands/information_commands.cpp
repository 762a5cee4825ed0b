// NAMES, FILENAME, HELP and MESSAGE: information about the session and the program.
#include <string_view>

#include "report/results_layouts.h"
#include "session/commands/handlers.h"
#include "session/session.h"
#include "session/variable_listing.h"

namespace pellucida {

// NAMES needs an open active file and otherwise stops with NoActiveFile before anything is
// written; the listing itself comes from printVariableListing.
Outcome namesCommand(Session& session) {
  if (!session.activeFileOpen) return CommandError::NoActiveFile;
  printVariableListing(session);
  return Outcome::success();
}

// FILENAME writes to the results destination, so after OUTPUT to a file or the printer the name
// goes there. HELP and MESSAGE, by contrast, write only to the screen.
Outcome filenameCommand(Session& session) {
  if (!session.activeFileOpen) return CommandError::NoActiveFile;
  const ResultsLayouts& lines = resultsLayouts();
  OutputUnit& results = *session.resultsDestination;
  const std::string_view name(session.activeFileName.data(), session.activeFileName.size());
  // A name longer than the first line holds stands on a line of its own,
  // after the first line written without it.
  if (session.activeFileNameLength <= 59) {
    // The cut at 59 goes by activeFileNameLength. For example, a 59-character name fills the first
    // line's field, while a 60-character one takes the two-layout branch below.
    writeLines(results, lines.activeFile.layout, {name});
  } else {
    writeLines(results, lines.activeFile.layout);
    writeLines(results, lines.activeFileName.layout, {name});
  }
  // The empty line ends the block on both branches, so the next results start apart from it.
  writeLines(results, lines.emptyLine);
  return Outcome::success();
}

// HELP always writes to the screen, whatever OUTPUT chose. The layouts are static, so each is
// built once, on the first call.
Outcome helpCommand(Session& session) {
  static const LineLayout kCommands(R"layout((" PELLUCIDA commands are:", /, /, "   MODEL    <response> ", "= CONSTANT + <...independent variables...>", /, "   ESTIMATE             ", "fits the specified model to the data", /, "   STRATUM  <var name>  ", "identifies variable that specifies strata", /, "   LR                   ", "lr statistics for significance of individual variables"))layout");
  // Only the extended mode has DROP, EXACT and PENALTY; the default mode's
  // text is as it always was.
  static const LineLayout kDrop(R"layout(("   DROP                 ", "lr test of each term of the fitted model, refitted"))layout");
  // This is printed only beside kDrop under the extended limits; kPenalty is shown separately,
  // further down.
  static const LineLayout kExact(R"layout(("   EXACT <terms>        ", "exact conditional tests and estimates of terms"))layout");
  static const LineLayout kSettings(R"layout(("   SWITCH ON|OFF        ", "ON displays coefficients after each iteration", /, "   LEVEL <#>            ", "specifies width of confidence intervals, [50,100)", /, "   TOL <#>              ", "sets tolerance for MAX ABS((Bi[K]-Bi[K-1])/Bi[K])"))layout");
  static const LineLayout kPenalty(R"layout(("   PENALTY FIRTH|NONE   ", "FIRTH: Firth's penalised likelihood; NONE: plain"))layout");
  static const LineLayout kOrder(R"layout(("   CASES                ", "indicates cases precede controls within strata", /, "   CONTROLS             ", "indicates controls precede cases within strata", /, "   NAMES                ", "displays the names of variables in the active file", /, "   FILENAME             ", "displays the name of the active file", /))layout");
  static const LineLayout kFiles(R"layout(("   USE <filename>       ", "selects an active file (qualifier .SYS assumed)", /, "   SUBMIT <filename>    ", "executes designated batch file (qualifier .CMD assumed)", /, "   OUTPUT <filename>    ", "sends output to designated file (qualifier .DAT assumed)", /, "   OUTPUT *             ", "sends output to screen", /, "   OUTPUT @             ", "sends output to printer", /, "   HELP                 displays this screen", /, "   MESSAGE              prints message", /, "   QUIT                 ends the session"))layout");
  writeLines(session.screen, kCommands);
  // DROP and EXACT follow LR in the first group, before the empty line that separates the commands
  // from the settings.
  if (session.limits.extended) {
    writeLines(session.screen, kDrop);
    writeLines(session.screen, kExact);
  }
  writeLines(session.screen, resultsLayouts().emptyLine);
  writeLines(session.screen, kSettings);
  // PENALTY is listed right after TOL, with the other settings, and only in extended mode.
  if (session.limits.extended) writeLines(session.screen, kPenalty);
  writeLines(session.screen, kOrder);
  writeLines(session.screen, kFiles);
  return Outcome::success();
}

// MESSAGE prints one fixed notice on the screen, reads nothing else from the session and always
// ends in success.
Outcome messageCommand(Session& session) {
  static const LineLayout kNotice(R"layout((/, " PELLUCIDA fits conditional logistic regression models to matched", /, " case-control data by the exact conditional likelihood.  It is free", /, " software; please report faults and send comments to its maintainers:", /, /, 14X, "The PELLUCIDA maintainers", /, 13X, "c/o the project's issue tracker", /, 13X, "(see README.md of the distribution)", /))layout");
  writeLines(session.screen, kNotice);
  return Outcome::success();
}

}  // namespace pellucida
