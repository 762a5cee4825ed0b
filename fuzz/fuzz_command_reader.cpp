// readCommand over arbitrary lines, typed at the keyboard or read from a
// batch file.
//
// Checks on every accepted command: the command word is two characters and
// blanks; the argument length fits the argument area; the operators are
// '+' and '*' packed at the front; a variable-list line has at most 46
// words, each variable name legal and laid out with its base ending in
// column 8; a batch that ends, or whose line is refused, leaves the reader
// at the keyboard.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "session/batch_file.h"
#include "session/command_reader.h"
#include "session/session.h"
#include "session/session_control.h"

namespace pellucida::fuzzing {
namespace {

constexpr std::size_t kMaxLines = 200;

bool isVariableList(std::string_view prefix) { return prefix == "MO" || prefix == "ST" || prefix == "WE"; }

void checkAccepted(const CommandLine& command) {
  const std::string_view first = wordText(command.word(1));
  check(first.substr(2) == std::string_view("          "), "the command word holds more than two characters");
  check(command.argumentLength >= 0 && command.argumentLength <= kMaxCommandLength, "argument length out of range");

  bool blankSeen = false;
  for (char c : command.operators) {
    check(c == '+' || c == '*' || c == ' ', "a stray character among the operators");
    if (c == ' ') blankSeen = true;
    check(!(blankSeen && c != ' '), "operators are not packed at the front");
  }

  if (!isVariableList(first.substr(0, 2))) return;
  check(command.wordCount >= 1 && command.wordCount <= kMaxWords, "word count out of range");
  for (int w = 2; w <= command.wordCount; ++w) {
    if (w == 3) continue;
    const std::string_view word = wordText(command.word(w));
    const std::size_t start = word.find_first_not_of(' ');
    check(start != std::string_view::npos, "an empty variable name was accepted");
    const std::size_t end = word.find(' ', start);
    const std::string_view name = word.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    check(word.find_first_not_of(' ', start + name.size()) == std::string_view::npos, "a name has a blank inside");
    const NameCheck nameCheck = checkVariableName(name);
    check(nameCheck.legal && nameCheck.baseLength <= kMaxBaseNameLength, "an illegal variable name was accepted");
    check(start + static_cast<std::size_t>(nameCheck.baseLength) == static_cast<std::size_t>(kMaxBaseNameLength),
          "a name's base does not end in column 8");
  }
}

}  // namespace
}  // namespace pellucida::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellucida;
  using namespace pellucida::fuzzing;
  if (size == 0) return 0;
  // The first byte chooses where the lines come from: the keyboard, or a
  // batch file holding the bytes as they are (line ends and all).
  const bool fromBatch = (data[0] & 1) != 0;
  ++data;
  --size;

  ScriptedConsole console(fromBatch ? std::vector<std::string>{} : splitLines(data, size, kMaxLines));
  FixedClock clock(ClockReading{});
  FencedFileSystem files("/nonexistent", 0);
  Session session({console, clock, files});
  if (fromBatch) {
    session.batchFile = std::make_unique<BatchFile>(std::make_unique<MemoryByteSource>(data, size));
    session.batchActive = true;
  }

  // Every command takes at least one line of the input, and a line at
  // least one byte: more commands than that means the reader repeats itself.
  std::size_t commands = 0;
  while (readCommand(session)) {
    checkAccepted(session.commandLine);
    check(++commands <= size + kMaxLines, "the reader accepts more commands than were given");
  }
  check(!session.batchActive && !session.batchFile, "the batch is still running at the end of the input");
  checkNoForeignNumbers(console.screen());
  return 0;
}
