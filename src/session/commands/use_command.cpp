// USE: makes a .SYS file the active file and lists its variables.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "datafile/sys_file_reader.h"
#include "session/command_reader.h"
#include "session/commands/handlers.h"
#include "session/notices.h"
#include "session/session.h"
#include "session/variable_listing.h"
#include "session/variable_lookup.h"

namespace pellucida {

namespace {

void closeActiveFile(Session& session) {
  session.activeFile.reset();
  session.activeFileOpen = false;
  session.directory = VariableDirectory{};
}

// Model and stratum variables are kept by position across files; a position
// the new file does not have would read values left from another record.
void dropPositionsBeyond(Session& session, int variableCount) {
  if (session.stratumSet && session.stratumVariable > variableCount) {
    session.stratumSet = false;
    session.stratumVariable = 0;
  }
  if (!session.modelSpecified) return;
  bool beyond = session.model.responseVariable > variableCount;
  for (int k = 1; k <= session.model.nameCount; ++k) beyond = beyond || session.model.termVariable(k) > variableCount;
  if (beyond) session.modelSpecified = false;
}

// Positions kept that name other variables in the new file: the model and
// the stratum variable now mean those, which the user may not expect. A
// batch that gives the model next has no use for the model kept.
void noteNewMeanings(Session& session) {
  if (session.modelSpecified) {
    std::vector<VariableName> names = modelVariableNames(session);
    if (names != session.modelNames) {
      if (nextBatchCommand(session) != CommandNumber::Model) noteModelMeaning(session);
      session.modelNames = std::move(names);
    }
  }
  if (session.stratumSet) {
    const VariableName& name = session.directory.name(session.stratumVariable);
    if (name != session.stratumName) {
      noteStratumMeaning(session);
      session.stratumName = name;
    }
  }
}

}  // namespace

Outcome useCommand(Session& session) {
  if (session.activeFileOpen) closeActiveFile(session);
  const std::string_view typed = session.commandLine.argumentText();
  if (typed.size() > static_cast<std::size_t>(kMaxDataFileNameLength)) {
    noteFileNameTooLong(session);
    return CommandError::NoSuchSysFile;
  }
  const std::string name = std::string(typed) + ".SYS";
  std::unique_ptr<ByteSource> source = session.devices.files.openForReading(name);
  if (!source) {
    noteFileLookedFor(session, name);
    return CommandError::NoSuchSysFile;
  }

  session.activeFile = std::make_unique<UnformattedRecordFile>(std::move(source));
  session.activeFileOpen = true;
  session.activeFileNameLength = static_cast<std::int32_t>(typed.size());
  session.activeFileName.fill(' ');
  std::copy(typed.begin(), typed.end(), session.activeFileName.begin());

  if (!readSysHeader(*session.activeFile, session.directory)) {
    if (const std::optional<std::string> failure = session.activeFile->failure()) {
      noteDataFileUnread(session, name, *failure);
    }
    // A file that is not a .SYS file must not leave a directory that
    // describes something else.
    closeActiveFile(session);
    return CommandError::NotReadableSysFile;
  }
  if (session.directory.fileType != 1) return CommandError::NotRectangular;

  printVariableListing(session);
  keepResultsOffActiveFile(session);
  session.baseModelFitted = false;
  session.controlsFirst = false;
  dropPositionsBeyond(session, session.directory.variableCount);
  noteNewMeanings(session);
  return Outcome::success();
}

}  // namespace pellucida
