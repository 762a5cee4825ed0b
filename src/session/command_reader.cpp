#include "session/command_reader.h"

#include <algorithm>
#include <array>
#include <string>

#include "session/batch_file.h"
#include "session/session.h"
#include "session/session_control.h"

namespace pellucida {

namespace {

enum class CommandClass { VariableList, NoArgument, Argument };

CommandClass classify(std::string_view prefix) {
  static constexpr std::array<std::string_view, 3> kVariableList = {"MO", "ST", "WE"};
  static constexpr std::array<std::string_view, 10> kNoArgument = {"QU", "ES", "HE", "CO", "LR",
                                                                   "TA", "NA", "FI", "ME", "CA"};
  if (std::find(kVariableList.begin(), kVariableList.end(), prefix) != kVariableList.end()) {
    return CommandClass::VariableList;
  }
  if (std::find(kNoArgument.begin(), kNoArgument.end(), prefix) != kNoArgument.end()) {
    return CommandClass::NoArgument;
  }
  return CommandClass::Argument;
}

// A physical line: from the batch file, or typed after the prompt.
enum class LineStatus { Line, EndOfInput, InputClosed };

LineStatus readPhysicalLine(Session& session, std::string& line) {
  if (session.batchActive) {
    std::optional<std::string> text = readText(*session.batchFile, kPhysicalLineLength);
    if (!text) return LineStatus::EndOfInput;
    line = std::move(*text);
    return LineStatus::Line;
  }
  static const LineLayout kPrompt(R"((" >", \))");
  writeLines(session.screen, kPrompt);
  session.screen.beforeKeyboardRead();
  session.screen.flush();
  std::optional<std::string> text = readText(session.devices.console, kPhysicalLineLength);
  session.screen.afterKeyboardRead();
  if (!text) return session.devices.console.inputClosed() ? LineStatus::InputClosed : LineStatus::EndOfInput;
  line = std::move(*text);
  return LineStatus::Line;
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

enum class Step { Accepted, StartAgain, InputClosed };

// One attempt at a command, from a blank command line to its acceptance or refusal.
Step readOnce(Session& session) {
  static const LineLayout kTooLong(R"((" Command line is too long."))");
  static const LineLayout kTooManyOperators(
      R"((" Too many variable names in MODEL statement.", /, " There is a limit of", I3, "."))");
  static const LineLayout kLabelTooLong(R"((" Label for variable", I3, " is too long."))");
  static const LineLayout kTooManyWords(R"((" Command contains too many words.", /, " There is a limit of", I3, "."))");
  static const LineLayout kIllegalLabel(R"((" Illegal label for variable", I3, ":  ", A12))");
  static const LineLayout kErrorInCommandLine(R"((" Error in command line."))");

  CommandLine& command = session.commandLine;
  for (CommandWord& word : command.words) word.fill(' ');
  command.argument.fill(' ');
  command.operators.fill(' ');
  command.wordCount = 0;
  command.argumentLength = 0;

  // Join physical lines while each ends in a comma.
  std::string joined;
  for (;;) {
    std::string line;
    const LineStatus status = readPhysicalLine(session, line);
    if (status == LineStatus::InputClosed) return Step::InputClosed;
    if (status == LineStatus::EndOfInput) {
      if (session.batchActive) endBatch(session);
      return Step::StartAgain;
    }
    const std::size_t end = line.find_last_not_of(' ');
    if (end == std::string::npos) continue;  // a blank line is skipped
    line.resize(end + 1);
    if (joined.size() + line.size() > static_cast<std::size_t>(kMaxCommandLength)) {
      refuse(session, kTooLong);
      return Step::StartAgain;
    }
    joined += line;
    if (line.back() != ',') break;
    joined.back() = ' ';
  }

  // Operators are counted on every command, whatever its class.
  int operatorCount = 0;
  for (char& c : joined) {
    if (c != '+' && c != '*') continue;
    if (operatorCount == kMaxOperators) {
      refuse(session, kTooManyOperators, {kMaxOperators});
      return Step::StartAgain;
    }
    command.operators.at(static_cast<std::size_t>(operatorCount++)) = c;
  }
  std::replace_if(joined.begin(), joined.end(), [](char c) { return c == '+' || c == '*' || c == '='; }, ' ');

  // Compact runs of blanks to one, upper-case, and end in exactly one blank.
  std::string text;
  text.reserve(joined.size() + 1);
  for (std::size_t i = 0; i <= joined.size(); ++i) {
    const char c = i < joined.size() ? upperCaseChar(joined[i]) : ' ';
    if (i > 0 && c == ' ' && text.back() == ' ') continue;
    text.push_back(c);
  }
  if (!text.empty() && text.front() == ' ') text.erase(0, 1);
  std::copy(text.begin(), text.end(), command.argument.begin());
  command.argumentLength = static_cast<std::int32_t>(joined.size());

  const std::string prefix = (text + "  ").substr(0, 2);
  storeWord(command.words.at(0), prefix, 0);

  switch (classify(prefix)) {
    case CommandClass::NoArgument:
      return Step::Accepted;

    case CommandClass::Argument: {
      const std::size_t blank = text.empty() ? std::string::npos : text.find(' ');
      if (blank == std::string::npos || blank + 1 >= text.size()) {
        if (prefix != "OU") {
          refuse(session, kErrorInCommandLine);
          return Step::StartAgain;
        }
        command.argument.fill(' ');
        command.argument.at(0) = '*';
        command.argumentLength = 1;
        return Step::Accepted;
      }
      const std::string argument = text.substr(blank + 1);  // ends in the final blank
      command.argument.fill(' ');
      std::copy(argument.begin(), argument.end(), command.argument.begin());
      command.argumentLength = static_cast<std::int32_t>(argument.size() - 1);
      return Step::Accepted;
    }

    case CommandClass::VariableList:
      break;
  }

  // Words: each at most 12 characters, at most 46 of them.
  int count = 0;
  int blanksSeen = 0;
  for (char c : text) {
    count = c == ' ' ? 0 : count + 1;
    if (count > kWordLength) {
      refuse(session, kLabelTooLong, {blanksSeen});
      return Step::StartAgain;
    }
    if (c == ' ') {
      ++blanksSeen;
      if (++command.wordCount > kMaxWords) {
        refuse(session, kTooManyWords, {kMaxWords});
        return Step::StartAgain;
      }
    }
  }

  std::size_t start = 0;
  for (int w = 1; w <= command.wordCount; ++w) {
    const std::size_t end = text.find(' ', start);
    const std::string_view word = std::string_view(text).substr(start, end - start);
    start = end + 1;
    if (w == 1 || w == 3) {
      storeWord(command.words.at(static_cast<std::size_t>(w - 1)), word, 0);
      continue;
    }
    const NameCheck check = checkVariableName(word);
    if (!check.legal || check.baseLength > kMaxBaseNameLength) {
      CommandWord asTyped;
      storeWord(asTyped, word, 0);
      refuse(session, kIllegalLabel, {w - 1, wordText(asTyped)});
      return Step::StartAgain;
    }
    command.words.at(static_cast<std::size_t>(w - 1)) = layOutVariableName(word, check.baseLength);
  }
  storeWord(command.words.at(0), prefix, 0);
  return Step::Accepted;
}

}  // namespace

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
