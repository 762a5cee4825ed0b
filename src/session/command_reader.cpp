#include "session/command_reader.h"

#include <algorithm>
#include <string>

#include "session/batch_file.h"
#include "session/command_table.h"
#include "session/notices.h"
#include "session/session.h"
#include "session/session_control.h"

namespace pellucida {

namespace {

// A physical line: from the batch file, or typed after the prompt.
enum class LineStatus { Line, TooLong, EndOfInput, InputClosed };

// Keeps the columns a line may fill. A command cut there without a word
// would be obeyed without its end, so only blanks may follow them.
LineStatus keepColumns(std::string text, std::string& line) {
  const auto columns = static_cast<std::size_t>(kPhysicalLineLength);
  if (text.size() > columns && text.find_first_not_of(' ', columns) != std::string::npos) return LineStatus::TooLong;
  text.resize(columns, ' ');
  line = std::move(text);
  return LineStatus::Line;
}

LineStatus readPhysicalLine(Session& session, std::string& line) {
  if (session.batchActive) {
    std::optional<std::string> text = session.batchFile->readLine();
    if (!text) return LineStatus::EndOfInput;
    return keepColumns(std::move(*text), line);
  }
  static const LineLayout kPrompt(R"((" >", \))");
  writeLines(session.screen, kPrompt);
  session.screen.beforeKeyboardRead();
  session.screen.flush();
  std::optional<std::string> text = session.devices.console.readLine();
  session.screen.afterKeyboardRead();
  if (!text) return session.devices.console.inputClosed() ? LineStatus::InputClosed : LineStatus::EndOfInput;
  return keepColumns(std::move(*text), line);
}

// A line the reader refuses: its message, and the end of a running batch.
void refuse(Session& session, const LineLayout& message, const FormatValues& values = {}) {
  writeLines(session.screen, message, values);
  if (session.batchActive) endBatch(session);
}

void storeWord(CommandWord& word, std::string_view text, std::size_t column) {
  word.fill(' ');
  for (std::size_t i = 0; i < text.size() && column + i < word.size(); ++i) word.at(column + i) = text[i];
}

// Text placed at the start of the line area, the rest of it blank; text
// beyond the area is dropped.
void storeLineArea(CommandLine& command, std::string_view text) {
  command.argument.fill(' ');
  std::copy_n(text.begin(), std::min(text.size(), command.argument.size()), command.argument.begin());
}

// Nothing carries over from the previous command.
void clearCommand(CommandLine& command) {
  for (CommandWord& word : command.words) word.fill(' ');
  command.argument.fill(' ');
  command.operators.fill(' ');
  command.operatorsBefore.fill(0);
  command.wordCount = 0;
  command.argumentLength = 0;
}

enum class Step { Accepted, StartAgain, InputClosed };

// Physical lines joined while each ends in a comma, which becomes the blank
// between the parts; blank lines are skipped.
Step joinLines(Session& session, std::string& joined) {
  static const LineLayout kTooLong(R"((" Command line is too long."))");
  for (;;) {
    std::string line;
    const LineStatus status = readPhysicalLine(session, line);
    if (status == LineStatus::InputClosed) return Step::InputClosed;
    if (status == LineStatus::EndOfInput) {
      if (session.batchActive) {
        // A batch whose read failed has not ended: the user is told so.
        if (const std::optional<std::string>& failure = session.batchFile->failure()) {
          noteBatchFileUnread(session, session.batchFile->name(), *failure);
          showNotices(session);
        }
        endBatch(session);
      }
      return Step::StartAgain;
    }
    if (status == LineStatus::TooLong) {
      refuse(session, kTooLong);
      noteLineTooLong(session);
      showNotices(session);
      return Step::StartAgain;
    }
    const std::size_t end = line.find_last_not_of(' ');
    if (end == std::string::npos) continue;
    line.resize(end + 1);
    if (joined.size() + line.size() > static_cast<std::size_t>(kMaxCommandLength)) {
      refuse(session, kTooLong);
      noteCommandTooLong(session);
      showNotices(session);
      return Step::StartAgain;
    }
    joined += line;
    if (line.back() != ',') return Step::Accepted;
    joined.back() = ' ';
  }
}

// The '+' and '*' of the line in the order they stand, counted on every
// command whatever its class.
bool countOperators(Session& session, std::string_view joined, CommandLine& command) {
  static const LineLayout kTooManyOperators(
      R"((" Too many variable names in MODEL statement.", /, " There is a limit of", I3, "."))");
  int operatorCount = 0;
  for (char c : joined) {
    if (c != '+' && c != '*') continue;
    if (operatorCount == kMaxOperators) {
      refuse(session, kTooManyOperators, {kMaxOperators});
      return false;
    }
    command.operators.at(static_cast<std::size_t>(operatorCount++)) = c;
  }
  return true;
}

// Operators and '=' become blanks, runs of blanks one blank, letters
// capitals; the text ends in exactly one blank and starts with none.
std::string compactAndUpperCase(std::string_view joined) {
  const auto separates = [](char c) { return c == ' ' || c == '+' || c == '*' || c == '='; };
  std::string text;
  text.reserve(joined.size() + 1);
  for (std::size_t i = 0; i <= joined.size(); ++i) {
    const char c = i < joined.size() && !separates(joined[i]) ? upperCaseChar(joined[i]) : ' ';
    if (i > 0 && c == ' ' && text.back() == ' ') continue;
    text.push_back(c);
  }
  if (!text.empty() && text.front() == ' ') text.erase(0, 1);
  return text;
}

// The text after the command word; OUTPUT alone means OUTPUT *.
bool takeArgument(Session& session, std::string_view prefix, std::string_view text, CommandLine& command) {
  static const LineLayout kErrorInCommandLine(R"((" Error in command line."))");
  const std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos || blank + 1 >= text.size()) {
    if (prefix != "OU") {
      refuse(session, kErrorInCommandLine);
      noteExtendedCommand(session, prefix);
      showNotices(session);
      return false;
    }
    storeLineArea(command, "*");
    command.argumentLength = 1;
    return true;
  }
  const std::string_view argument = text.substr(blank + 1);  // ends in the final blank
  storeLineArea(command, argument);
  command.argumentLength = static_cast<std::int32_t>(argument.size() - 1);
  return true;
}

// The words of a variable-list line: each at most 12 characters, at most 46
// of them, the command word included.
bool countWords(Session& session, std::string_view text, CommandLine& command) {
  static const LineLayout kLabelTooLong(R"((" Label for variable", I3, " is too long."))");
  static const LineLayout kTooManyWords(R"((" Command contains too many words.", /, " There is a limit of", I3, "."))");
  int count = 0;
  int blanksSeen = 0;
  for (char c : text) {
    count = c == ' ' ? 0 : count + 1;
    if (count > kWordLength) {
      refuse(session, kLabelTooLong, {blanksSeen});
      return false;
    }
    if (c == ' ') {
      ++blanksSeen;
      if (++command.wordCount > kMaxWords) {
        refuse(session, kTooManyWords, {kMaxWords});
        return false;
      }
    }
  }
  return true;
}

// Every word but the command word and the third (CONSTANT in a MODEL line)
// must be a legal name; names are stored with their base ending in column 8.
// EXACT has no CONSTANT: its third word is a name like the others.
bool checkNames(Session& session, std::string_view prefix, std::string_view text, CommandLine& command) {
  const bool thirdIsKeyword = prefix != "EX";
  static const LineLayout kIllegalLabel(R"((" Illegal label for variable", I3, ":  ", A12))");
  std::size_t start = 0;
  for (int w = 1; w <= command.wordCount; ++w) {
    const std::size_t end = text.find(' ', start);
    const std::string_view word = text.substr(start, end - start);
    start = end + 1;
    CommandWord& stored = command.words.at(static_cast<std::size_t>(w - 1));
    if (w == 1 || (w == 3 && thirdIsKeyword)) {
      storeWord(stored, word, 0);
      continue;
    }
    const NameCheck check = checkVariableName(word);
    if (!check.legal || check.baseLength > kMaxBaseNameLength) {
      CommandWord asTyped;
      storeWord(asTyped, word, 0);
      refuse(session, kIllegalLabel, {w - 1, wordText(asTyped)});
      return false;
    }
    stored = alignVariableName(word, check.baseLength);
  }
  return true;
}

// How many operators stand before each word of the joined line, whose
// words are those of the compacted text: the operators and '=' separate
// words there as blanks do.
void placeOperators(std::string_view joined, CommandLine& command) {
  std::int32_t seen = 0;
  std::size_t word = 0;
  bool inWord = false;
  for (char c : joined) {
    const bool isOperator = c == '+' || c == '*';
    const bool separates = isOperator || c == ' ' || c == '=';
    if (isOperator) ++seen;
    if (!separates && !inWord && word < command.operatorsBefore.size()) command.operatorsBefore.at(word++) = seen;
    inWord = !separates;
  }
}

// One attempt at a command, from a blank command line to its acceptance or refusal.
Step readOnce(Session& session) {
  CommandLine& command = session.commandLine;
  clearCommand(command);
  std::string joined;
  if (const Step step = joinLines(session, joined); step != Step::Accepted) return step;
  if (!countOperators(session, joined, command)) return Step::StartAgain;
  const std::string text = compactAndUpperCase(joined);
  storeLineArea(command, text);
  command.argumentLength = static_cast<std::int32_t>(joined.size());

  const std::string prefix = (text + "  ").substr(0, 2);
  bool accepted = true;
  switch (classify(prefix, session.limits.extended)) {
    case CommandClass::NoArgument:
      break;
    case CommandClass::Argument:
      accepted = takeArgument(session, prefix, text, command);
      break;
    case CommandClass::VariableList:
      accepted = countWords(session, text, command) && checkNames(session, prefix, text, command);
      if (accepted) placeOperators(joined, command);
      break;
  }
  // The command word is its first two letters alone.
  storeWord(command.words.at(0), prefix, 0);
  return accepted ? Step::Accepted : Step::StartAgain;
}

}  // namespace

CommandNumber nextBatchCommand(Session& session) {
  if (!session.batchActive) return CommandNumber::None;
  const std::string* line = session.batchFile->nextLineWithText();
  if (line == nullptr) return CommandNumber::None;
  const std::string text = compactAndUpperCase(std::string_view(*line).substr(0, kPhysicalLineLength));
  return recogniseCommand((text + "  ").substr(0, 2), session.limits.extended);
}

bool readCommand(Session& session) {
  for (;;) {
    switch (readOnce(session)) {
      case Step::Accepted: return true;
      case Step::InputClosed: return false;
      case Step::StartAgain: break;
    }
  }
}

}  // namespace pellucida
