/*
 * Prints what a session shows before its first prompt: the name banner, the request for
 * acknowledgement, the limits in force and, on one day of the year, a greeting. startUp reads the
 * clock once and passes its seconds to the banner, which swaps one eight-character piece of its
 * first row on three seconds of each minute. The limitations text follows the session's limits. It
 * is either the fixed table or, under the extended limits, the term count and the memory ceiling
 * as memorySize renders it.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "report/widened_layout.h"
#include "session/program_options.h"
#include "session/session.h"
#include "session/session_control.h"

namespace pellucida {

namespace {

// The name in block letters; the first row holds the one bar of eight that
// turns into the maker's mark at a few seconds of the minute.
constexpr std::string_view kBar = "########";
// It is the same length as kBar, so the first row keeps its width whichever of the two is shown.
constexpr std::string_view kMark = "BRAMBLEX";

// True on 3 of the 60 seconds: 3, 29 and 48.
bool showsMark(int second) { return second == 3 || second == 29 || second == 48; }

void printBanner(Session& session, int second) {
  static const LineLayout kRule(R"((/, /, /, /, 5X, "----------------------------------------------------------------------"))");
  static const LineLayout kFirstRow(R"((5X, A, A, A))");
  static const LineLayout kRows(R"((5X, " ##  ## ##       ##     ##     ##  ## ##      ##  ##  ##  ####        ", /, 5X, " ##  ## #####    ##     ##     ##  ## ##      ##  ##  ## ##  ## ", /, 5X, " #####  ##       ##     ##     ##  ## ##      ##  ##  ## ###### ", /, 5X, " ##     ##       ##     ##     ##  ## ##      ##  ##  ## ##  ##       ", /, 5X, " ##     ######## ###### ######  ####   ##### #### #####  ##  ##     ", /, 5X, "----------------------------------------------------------------------", /))");
  static const LineLayout kTitle(R"((24X, "Conditional Logistic Regression", /, 33X, "Version  1.00", /, 25X, "(c) 2026 PELLUCIDA developers", /, 25X, """One of many BRAMBLEX(tm)...""", /))");
  writeLines(session.screen, kRule);
  // The first row is three text pieces so that the middle one can be chosen at run time; the outer
  // two never change.
  writeLines(session.screen, kFirstRow,
             {std::string_view(" #####  "), showsMark(second) ? kMark : kBar,
              std::string_view(" ##     ##     ##  ##  ##### #### #####    ##       ")});
  writeLines(session.screen, kRows);
  writeLines(session.screen, kTitle);
}

void printLimitations(Session& session) {
  static const LineLayout kFixed(R"(("     Limitations:      20 predictor variables", /, 20X, "  500 strata", /, 20X, "   10 cases + controls per stratum", /, 20X, " 6000 subjects * predictor variables", /))");
  // The memory's count takes the columns its digits need.
  static const WidenedLayout extended(LineLayout(R"(("     Limitations:   ", I5, " predictor variables", /, 20X, "  any number of strata", /, 20X, "  any number of cases + controls per stratum", /, 20X, "  subjects * predictor variables within ", I1, A, " of memory", /))"), WidenedLayout::kWidest);
  // Under the fixed limits the table is fixed text that takes no values.
  if (!session.limits.extended) {
    writeLines(session.screen, kFixed);
    return;
  }
  // A 4 GiB ceiling gives 4 and "G", printed as "within 4G of memory". A 1.5 GiB ceiling gives
  // 1536 and "M", which is why the count's field must widen.
  const auto [size, unit] = memorySize(session.limits.memoryCeiling);
  // The two integers passed to forCounts are the same ones printed, in the same order, so the
  // widths match the values.
  writeLines(session.screen, extended.forCounts({session.limits.maxTerms, size}), {session.limits.maxTerms, size, unit});
}

void printNotices(Session& session) {
  static const LineLayout kAcknowledgement(R"((6X, "Please acknowledge PELLUCIDA in any manuscript that makes", " use of its", /, 6X, "calculations.  A suitable reference is the user's guide distributed,", /, 6X, "with the program: PELLUCIDA, Conditional Logistic Regression. User's", /, 6X, "Guide, Version 1.00, Dec. 2026.", /))");
  writeLines(session.screen, kAcknowledgement);
  printLimitations(session);
}

}  // namespace

void startUp(Session& session) {
  // The clock is read once: the seconds choose the banner, the date the greeting.
  const ClockReading reading = session.devices.clock.now();
  printBanner(session, reading.second);
  printNotices(session);
  // The greeting comes after the limitations, and only when the clock's month and day match.
  if (reading.month == 12 && reading.day == 25) {
    static const LineLayout kGreeting(R"((/, " Merry Christmas", /))");
    writeLines(session.screen, kGreeting);
  }
}

}  // namespace pellucida
