// SUBMIT and OUTPUT: where commands come from and where results go.
#include <string>

#include "report/typed_input.h"
#include "session/batch_file.h"
#include "session/command_reader.h"
#include "session/commands/handlers.h"
#include "session/notices.h"
#include "session/session.h"
#include "session/session_control.h"

namespace pellucida {

namespace {

// The typed name with its qualifier, or nothing when the two together do
// not fit the argument area.
std::optional<std::string> qualifiedName(const Session& session, std::string_view qualifier) {
  const std::string_view typed = session.commandLine.argumentText();
  if (typed.size() + qualifier.size() > static_cast<std::size_t>(kMaxCommandLength)) return std::nullopt;
  return std::string(typed) + std::string(qualifier);
}

// `name` is what a message calls the destination.
void routeTo(Session& session, std::unique_ptr<ByteSink> sink, bool device, std::string name) {
  session.resultsSink = std::move(sink);
  session.resultsName = std::move(name);
  session.resultsPrinter = device;
  if (device) {
    session.resultsUnit = std::make_unique<DeviceDestination>(*session.resultsSink);
  } else {
    session.resultsUnit = std::make_unique<FileDestination>(*session.resultsSink);
  }
  session.resultsDestination = session.resultsUnit.get();
}

// Asks at the keyboard, never from the batch, whether to write over a file.
bool confirmOverwrite(Session& session, std::string_view name) {
  static const LineLayout kQuestion(R"((" File already exists.", /, " Do you want to write over it?  (Y or N):  ", \))");
  for (;;) {
    writeLines(session.screen, kQuestion);
    session.screen.beforeKeyboardRead();
    session.screen.flush();
    const std::optional<std::string> answer = readText(session.devices.console, 1);
    // No answer can come once the keyboard has ended: the file is left
    // alone. When the input has ended for good (a script piped in again,
    // whose later lines went as answers), the program says so, here where
    // the question still stands on the screen's line, and ends with a
    // status that tells the script's caller.
    if (!answer && session.devices.console.inputClosed()) {
      noteQuestionUnanswered(session, name);
      showNotices(session);
      session.exitStatus = kExitUnanswered;
    }
    session.screen.afterKeyboardRead();
    if (!answer) return false;
    const char first = upperCaseChar(answer->at(0));
    if (first == 'Y') return true;
    if (first == 'N') return false;
  }
}

// Whether the file of the name is the active data file, whatever names
// and links lead to each.
bool namesActiveFile(Session& session, std::string_view name) {
  if (!session.activeFileOpen || session.activeFile == nullptr) return false;
  const std::optional<FileIdentity> active = session.activeFile->identity();
  return active && active == session.devices.files.identity(name);
}

const LineLayout kActiveFile(R"((" The output file is the active file."))");

}  // namespace

Outcome submitCommand(Session& session) {
  session.batchFile.reset();
  const std::optional<std::string> name = qualifiedName(session, ".CMD");
  std::unique_ptr<ByteSource> source = name ? session.devices.files.openForReading(*name) : nullptr;
  if (!source) return CommandError::NoSuchCmdFile;
  session.batchFile = std::make_unique<BatchFile>(std::move(source), *name);
  session.batchActive = true;
  return Outcome::success();
}

Outcome outputCommand(Session& session) {
  static const LineLayout kProblem(R"((" Problem with output filename."))");
  static const LineLayout kNoPrinter(R"((" The printer is not available."))");
  closeResults(session);
  const std::string_view argument = session.commandLine.argumentText();
  if (argument.empty() || argument.front() == '*') return Outcome::success();
  if (argument == "@") {
    std::unique_ptr<ByteSink> printer = session.devices.files.openPrinter();
    if (!printer) {
      writeLines(session.screen, kNoPrinter);
      return Outcome::success();
    }
    routeTo(session, std::move(printer), true, "the printer");
    return Outcome::success();
  }
  const std::optional<std::string> name = qualifiedName(session, ".DAT");
  const FileExists exists = name ? session.devices.files.exists(*name) : FileExists::NameRefused;
  if (exists == FileExists::NameRefused) {
    writeLines(session.screen, kProblem);
    return Outcome::success();
  }
  // Results written over the data file, under another name of it (a link),
  // would replace the data that the analysis reads.
  if (exists == FileExists::Yes && namesActiveFile(session, *name)) {
    writeLines(session.screen, kActiveFile);
    noteOutputIsActiveFile(session, *name, openedFileName(session));
    return Outcome::success();
  }
  if (!session.batchActive && exists == FileExists::Yes && !confirmOverwrite(session, *name)) return Outcome::success();
  std::unique_ptr<ByteSink> file = session.devices.files.openForWriting(*name);
  if (!file) {
    writeLines(session.screen, kProblem);
    return Outcome::success();
  }
  routeTo(session, std::move(file), false, *name);
  return Outcome::success();
}

void keepResultsOffActiveFile(Session& session) {
  if (session.resultsDestination == &session.screen || session.resultsPrinter) return;
  if (!namesActiveFile(session, session.resultsName)) return;
  // The results file takes its place only at the first flush with results,
  // and the loop flushes after every command: a file still beside its name
  // holds nothing yet, and giving it up loses nothing. (Once in place, the
  // name leads to the results, not to this file.)
  session.resultsDestination = &session.screen;
  session.resultsUnit.reset();
  session.resultsSink->discard();
  session.resultsSink.reset();
  writeLines(session.screen, kActiveFile);
  noteOutputIsActiveFile(session, session.resultsName, openedFileName(session));
}

}  // namespace pellucida
