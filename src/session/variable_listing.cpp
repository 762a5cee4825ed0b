/*
 * Lists the active file's variable names on the screen under a heading. The names appear in
 * directory order from position 1 to variableCount, each as twelve single characters, five to a
 * line.
 */
#include "session/variable_listing.h"

#include "session/session.h"

namespace pellucida {

void printVariableListing(Session& session) {
  static const LineLayout kHeading(R"((" Variables in MYSTAT/SYSTAT file are:", /))");
  static const LineLayout kListing(R"((5(3X, 12A1)))");
  writeLines(session.screen, kHeading);
  FormatValues names;
  for (int v = 1; v <= session.directory.variableCount; ++v) names.add(Letters{nameText(session.directory.name(v))});
  writeLines(session.screen, kListing, names);
}

}  // namespace pellucida
