#include "session/notices.h"

#include <string>

#include "report/fixed_format.h"
#include "report/widened_layout.h"
#include "session/command_table.h"
#include "session/program_options.h"
#include "session/session.h"

namespace pellucida {

namespace {

void note(Session& session, const LineLayout& layout, const FormatValues& values = {}) {
  for (const RenderedLine& line : renderLines(layout, values)) session.notices.push_back(line.text);
}

// A notice whose counts take the columns their digits need.
WidenedLayout counted(std::string_view notation) { return WidenedLayout(LineLayout(notation), WidenedLayout::kWidest); }

// A name of the directory without the blanks of its columns.
std::string_view shownName(const VariableName& name) {
  const std::string_view text = nameText(name);
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The names of the stratum variable and the response, as csv2sys takes them.
std::string_view stratumVariableName(const Session& session) {
  return shownName(session.directory.name(session.stratumVariable));
}
std::string_view responseName(const Session& session) {
  return shownName(session.directory.name(session.model.responseVariable));
}

// Term `term` (from 1) as MODEL wrote it: its names joined by "*".
std::string termText(const Session& session, int term) {
  const TermNames names = namesOfTerm(session.model, term);
  std::string text;
  for (int k = names.first; k <= names.last; ++k) {
    if (k > names.first) text += '*';
    text += shownName(session.directory.name(session.model.termVariable(k)));
  }
  return text;
}

// The word for the group that comes first in a stratum, and for the other.
std::string_view leadingGroup(const Session& session) { return session.controlsFirst ? "control" : "case"; }
std::string_view trailingGroup(const Session& session) { return session.controlsFirst ? "case" : "control"; }

}  // namespace

void noteFixedLimit(Session& session, FixedLimit limit) {
  static const LineLayout kTerms(R"(("pellucida: --extended lifts this limit: started as pellucida --extended, the program takes models of up to", I3, " terms."))");
  static const LineLayout kStrata(R"(("pellucida: --extended lifts the limit of", I4, " strata: started as pellucida --extended, the program takes as many strata as memory holds."))");
  static const LineLayout kRecords(R"(("pellucida: --extended lifts the limit of", I3, " records per stratum: started as pellucida --extended, the program fits strata of any size."))");
  static const LineLayout kStore(R"(("pellucida: --extended lifts the limit of the data store (", I4, " numbers for the variables of a record and the terms of every complete record): started as pellucida --extended, the program takes as many records as memory holds."))");
  switch (limit) {
    case FixedLimit::Terms: note(session, kTerms, {kMaxExtendedTerms}); return;
    case FixedLimit::Strata: note(session, kStrata, {kMaxStrata}); return;
    case FixedLimit::RecordsPerStratum: note(session, kRecords, {kMaxStratumSize}); return;
    case FixedLimit::ValueStore: note(session, kStore, {kValueStoreSize}); return;
  }
}

void noteExactMemory(Session& session, std::uint64_t bytes, std::uint64_t left,
                     std::optional<std::uint64_t> machineLeft) {
  static const WidenedLayout kMemory = counted(R"(("pellucida: counting it would take ", I1, A, " of memory, where the memory limit leaves ", I1, A, " beside the data; --memory-limit sets the limit (by default the machine's memory)."))");
  static const WidenedLayout kMachine = counted(R"(("pellucida: counting it would take ", I1, A, " of memory, where the machine's memory leaves ", I1, A, " beside the data: no --memory-limit can make room for it."))");
  const auto [needed, neededUnit] = memorySize(bytes);
  // A limit above the machine's memory would only move the counting to disk.
  if (machineLeft && bytes > *machineLeft) {
    const auto [available, availableUnit] = memorySize(*machineLeft);
    note(session, kMachine.forCounts({needed, available}), {needed, neededUnit, available, availableUnit});
    return;
  }
  const auto [available, availableUnit] = memorySize(left);
  note(session, kMemory.forCounts({needed, available}), {needed, neededUnit, available, availableUnit});
}

void noteReturningStratum(Session& session, const RecordPlace& place) {
  static const WidenedLayout kReturning = counted(R"(("pellucida: the records are not grouped by matched set: stratum ", I1, " comes back at record ", I1, ", after other strata.", /, "pellucida: csv2sys --matched ", A, " --case ", A, " brings each set's records together, cases first."))");
  note(session, kReturning.forCounts({place.stratumId, place.record}),
       {place.stratumId, place.record, stratumVariableName(session), responseName(session)});
}

void noteOutOfSequence(Session& session, const RecordPlace& place) {
  static const WidenedLayout kOrder = counted(R"(("pellucida: in stratum ", I1, ", record ", I1, " is a ", A, " after a ", A, ".", /, "pellucida: csv2sys --matched ", A, " --case ", A, " puts each set's cases first; CONTROLS reads sets whose controls come first."))");
  note(session, kOrder.forCounts({place.stratumId, place.record}),
       {place.stratumId, place.record, leadingGroup(session), trailingGroup(session), stratumVariableName(session),
        responseName(session)});
}

void noteCodesFrom(Session& session, const RecordPlace& place) {
  static const WidenedLayout kCodes = counted(R"(("pellucida: the case code is below the control code. Record ", I1, " decided it: it opens stratum ", I1, ", the first with both codes, and under ", A, " the first record of a stratum is a ", A, ".", /, "pellucida: if the ", A, "s come first in each set, type ", A, " and ESTIMATE again."))");
  const std::string_view order = session.controlsFirst ? "CONTROLS" : "CASES";
  const std::string_view other = session.controlsFirst ? "CASES" : "CONTROLS";
  note(session, kCodes.forCounts({place.record, place.stratumId}),
       {place.record, place.stratumId, order, leadingGroup(session), trailingGroup(session), other});
}

void noteModelMeaning(Session& session) {
  static const LineLayout kModel(R"(("pellucida: USE keeps the model by the positions of its variables; in this file it reads ", A, " = CONSTANT", 46(A, A)))");
  const ModelSpec& model = session.model;
  FormatValues values;
  values.add(shownName(session.directory.name(model.responseVariable)));
  for (int k = 1; k <= model.nameCount; ++k) {
    values.add(std::string_view(k > 1 && model.joins(k - 1) ? "*" : " + "));
    values.add(shownName(session.directory.name(model.termVariable(k))));
  }
  note(session, kModel, values);
}

void noteStratumMeaning(Session& session) {
  static const LineLayout kStratum(R"(("pellucida: USE keeps the stratum variable by its position; in this file it is ", A, "."))");
  note(session, kStratum, {stratumVariableName(session)});
}

void noteLineTooLong(Session& session) {
  static const LineLayout kLine(R"(("pellucida: a typed line holds at most", I3, " characters; a line that ends with a comma goes on on the next line."))");
  note(session, kLine, {kPhysicalLineLength});
}

void noteCommandTooLong(Session& session) {
  static const LineLayout kCommand(R"(("pellucida: a line that ends with a comma goes on on the next line; these lines made a command of more than", I4, " characters."))");
  note(session, kCommand, {kMaxCommandLength});
}

void noteFileLookedFor(Session& session, std::string_view name) {
  static const LineLayout kLookedFor(R"(("pellucida: USE looked for the file ", A, "."))");
  static const LineLayout kQualified(R"(("pellucida: USE looked for the file ", A, ": it adds .SYS to the name itself, so type USE ", A, "."))");
  constexpr std::string_view kQualifier = ".SYS.SYS";
  if (name.ends_with(kQualifier)) {
    note(session, kQualified, {name, name.substr(0, name.size() - kQualifier.size())});
  } else {
    note(session, kLookedFor, {name});
  }
}

void noteFileNameTooLong(Session& session) {
  static const LineLayout kTooLong(R"(("pellucida: a name after USE holds at most", I3, " characters."))");
  note(session, kTooLong, {kMaxDataFileNameLength});
}

void noteQuestionUnanswered(Session& session, std::string_view fileName) {
  static const LineLayout kUnanswered(R"(("pellucida: the input ended before the question was answered with Y or N: ", A, " is left as it was, and the rest of the input was read as answers, not run.", /, "pellucida: to write over it from a script, answer Y on the line after OUTPUT, or put the commands in a .CMD file and SUBMIT it, which writes over without asking."))");
  note(session, kUnanswered, {fileName});
}

void noteExtendedCommand(Session& session, std::string_view letters) {
  static const LineLayout kExtended(R"(("pellucida: ", A, " exists under pellucida --extended: started so, the program reads a command that begins with ", A, " as ", A, "."))");
  const std::string_view name = extendedCommandName(letters, session.limits.extended);
  if (name.empty()) return;
  note(session, kExtended, {name, letters, name});
}

void noteSeparationUndecided(Session& session) {
  static const LineLayout kSeparation(R"(("pellucida: --extended decides whether the data are separated: started as pellucida --extended, ESTIMATE names the terms that go to infinity when they are, and PENALTY FIRTH fits such data by Firth's method."))");
  note(session, kSeparation);
}

void noteCollinearTerms(Session& session) {
  static const LineLayout kCollinear(R"(("pellucida: ", A, " is left out (shown with dots) as collinear with the other terms at the design's tolerance: what it adds to them is within 1E-6 of its own information, though it is not constant within the matched sets. Started as pellucida --extended, the program fits it."))");
  const FitResult& fit = session.lastFit;
  for (int j = 1; j <= session.analysis.termCount; ++j) {
    if (fit.pivots.at(static_cast<std::size_t>(j - 1)) == PivotJudgement::Collinear) {
      note(session, kCollinear, {termText(session, j)});
    }
  }
}

bool noteRefusedFit(Session& session) {
  static const LineLayout kCollinear(R"(("pellucida: the last convergence criterion met the tolerance, but ", A, " lost its information on the way: at the estimate it is collinear with the other terms at the design's tolerance, though it is not constant within the matched sets, and a fit that leaves a term out only at its end is refused. Started as pellucida --extended, the program fits it."))");
  static const LineLayout kLost(R"(("pellucida: the last convergence criterion met the tolerance, but the fit was refused: the information of ", A, " fell to nothing on the way, as it does where an estimate runs off to infinity, and the fit stopped where it could no longer move it, not at a maximum."))");
  static const LineLayout kBelow(R"(("pellucida: the last convergence criterion met the tolerance, but the fit was refused: the log-likelihood there is below that at zero, so the steps overshot and it stopped far from the maximum."))");
  static const LineLayout kNotFinite(R"(("pellucida: the last convergence criterion met the tolerance, but the fit was refused: the log-likelihood there is not a finite number."))");
  const FitResult& fit = session.lastFit;
  if (fit.status != FitStatus::Collapsed) return false;
  switch (fit.collapse) {
    case CollapseCause::FellBelowStart: note(session, kBelow); return false;
    case CollapseCause::NotFinite: note(session, kNotFinite); return false;
    case CollapseCause::LostInformation: {
      // The terms that moved from zero and were left out at the end.
      bool extendedFits = false;
      for (int j = 1; j <= session.analysis.termCount; ++j) {
        const auto jj = static_cast<std::size_t>(j - 1);
        const PivotJudgement judgement = fit.pivots.at(jj);
        if (judgement == PivotJudgement::Fitted || fit.coefficients.at(jj) == 0.0) continue;
        const bool extendedFitsIt = judgement == PivotJudgement::Collinear && !session.limits.extended;
        note(session, extendedFitsIt ? kCollinear : kLost, {termText(session, j)});
        extendedFits = extendedFits || extendedFitsIt;
      }
      return extendedFits;
    }
    case CollapseCause::None:
    case CollapseCause::CannotClimb: return false;
  }
  return false;
}

void noteTermsTooSmall(Session& session) {
  static const LineLayout kTooSmall(R"(("pellucida: the values of ", A, " differ within the matched sets by less than 1E-154: too small to use, as its information, made of their squares, is lost below the smallest numbers of the machine. The fit leaves it out; multiplied by a power of ten (1E300, say), it can be fitted."))");
  const FitResult& fit = session.lastFit;
  for (int j = 1; j <= session.analysis.termCount && static_cast<std::size_t>(j) <= fit.pivots.size(); ++j) {
    if (fit.pivots[static_cast<std::size_t>(j - 1)] == PivotJudgement::TooSmall) {
      note(session, kTooSmall, {termText(session, j)});
    }
  }
}

void noteDataFileUnread(Session& session, std::string_view fileName, std::string_view reason) {
  static const LineLayout kUnread(R"(("pellucida: the system could not read the file ", A, ": ", A, "."))");
  note(session, kUnread, {fileName, reason});
}

void noteBatchFileUnread(Session& session, std::string_view fileName, std::string_view reason) {
  static const LineLayout kUnread(R"(("pellucida: the system could not read the batch file ", A, ": ", A, ". The batch ended there: the rest of the file was not run."))");
  note(session, kUnread, {fileName, reason});
}

void noteOutputIsActiveFile(Session& session, std::string_view resultsName, std::string_view dataName) {
  static const LineLayout kSameFile(R"(("pellucida: ", A, " is another name (a link) of the active file ", A, ": results written to it would replace the data. Results stay on the screen; OUTPUT another name to keep them in a file."))");
  note(session, kSameFile, {resultsName, dataName});
}

void showNotices(Session& session) {
  ErrorStream* errors = session.devices.errors;
  if (errors != nullptr && !session.notices.empty()) {
    if (!errors->sharesScreen()) {
      for (const std::string& line : session.notices) {
        errors->write(line);
        errors->write("\n");
      }
    } else {
      // Among the screen's lines the notices follow what the screen shows,
      // in its manner: a line's end before each line, the last one left
      // for the screen's next line to end.
      session.screen.flush();
      const bool lineOpen = session.screen.lineOpen();
      for (std::size_t k = 0; k < session.notices.size(); ++k) {
        if (k > 0 || lineOpen) errors->write("\r\n");
        errors->write(session.notices.at(k));
      }
      if (!lineOpen) errors->write("\r\n");
    }
    errors->flush();
  }
  session.notices.clear();
}

}  // namespace pellucida
