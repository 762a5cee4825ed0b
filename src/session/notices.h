// Help on the standard error where a message leaves a newcomer guessing:
// what lifts a limit, where the order of the records breaks, which record
// chose the codes, what a model kept across USE now means. The screen and
// the results stay as they are; a notice only ever adds lines on the
// standard error, whether or not that is a terminal.
//
// Every text is here, as every message of the error table is in that
// table. The note functions hold a command's notices until its messages are
// on the screen; showNotices writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "model/analysis_set.h"

namespace pellucida {

struct Session;

// The limits of the design that --extended lifts.
enum class FixedLimit { Terms, Strata, RecordsPerStratum, ValueStore };

void noteFixedLimit(Session& session, FixedLimit limit);

// The records of a stratum value come back after another stratum: the
// file is not grouped by matched set.
void noteReturningStratum(Session& session, const RecordPlace& place);

// A record of the group that should come second stands before one of the
// group that should come first, in a file grouped by matched set.
void noteOutOfSequence(Session& session, const RecordPlace& place);

// The case code came out below the control code; `place` is the record
// whose response gave the code of the leading group.
void noteCodesFrom(Session& session, const RecordPlace& place);

// After USE: the model and the stratum variable as the names of the new
// file read them.
void noteModelMeaning(Session& session);
void noteStratumMeaning(Session& session);

// " Command line is too long.": a typed line beyond its columns, or lines
// joined by their end commas beyond the length of a command.
void noteLineTooLong(Session& session);
void noteCommandTooLong(Session& session);

// EXACT's counting would take `bytes` of memory where the memory limit
// leaves `left` beside the data, and the machine's memory `machineLeft`
// (nothing when the machine's memory is not known).
void noteExactMemory(Session& session, std::uint64_t bytes, std::uint64_t left,
                     std::optional<std::uint64_t> machineLeft);

// USE found no file: the name it looked for, as the file system was asked.
void noteFileLookedFor(Session& session, std::string_view name);
void noteFileNameTooLong(Session& session);

// The system could not read a file (an input/output error, not its end):
// the data file that USE, ESTIMATE or EXACT read, which the screen calls
// damaged or unreadable, or the batch file, which ends there.
void noteDataFileUnread(Session& session, std::string_view fileName, std::string_view reason);
void noteBatchFileUnread(Session& session, std::string_view fileName, std::string_view reason);

// OUTPUT refused a results file that is the active data file under another
// name (a link).
void noteOutputIsActiveFile(Session& session, std::string_view resultsName, std::string_view dataName);

// The input ended while OUTPUT's question waited for Y or N.
void noteQuestionUnanswered(Session& session, std::string_view fileName);

// Without --extended: a line that starts with the letters of a command of
// --extended alone, refused as naming no command. Nothing otherwise.
void noteExtendedCommand(Session& session, std::string_view letters);

// Without --extended: ESTIMATE did not converge, or could not invert the
// information matrix, where --extended would decide whether the data are
// separated.
void noteSeparationUndecided(Session& session);

// After ESTIMATE in the default mode: each term that the fit left out (it
// is shown with dots) as collinear with the other terms at the design's
// tolerance, though it is not constant within the matched sets and the
// extended mode's tolerance fits it.
void noteCollinearTerms(Session& session);

// ESTIMATE's fit met the convergence criterion but was refused (it says
// " PELLUCIDA did not converge."): why. True when the reason given is a
// term that --extended fits, so that nothing more needs pointing out.
bool noteRefusedFit(Session& session);

// After ESTIMATE under the extended limits: each term whose values differ
// within the matched sets too little to use, which the fit left out.
void noteTermsTooSmall(Session& session);

// Writes the notices held and forgets them. Where the standard error shows
// among the screen's lines (one terminal, or 2>&1), the screen's unfinished
// line is written first and every notice stands on a line of its own.
void showNotices(Session& session);

}  // namespace pellucida
