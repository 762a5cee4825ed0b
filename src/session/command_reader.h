// Reads, joins and splits command lines.
#pragma once

#include <string_view>

namespace pellucida {

struct Session;

// Reads one accepted command into session.commandLine. Prompts at the
// keyboard, reports malformed lines itself (ending a running batch) and
// reads again. Returns false only when the keyboard's input has ended for
// good, so that no command can ever come.
bool readCommand(Session& session);

struct NameCheck {
  bool legal = false;
  int baseLength = 0;
};

// Whether a typed word is a legal variable name: a letter, then letters,
// digits or '_', with an optional subscript (0) to (99) without leading zero.
NameCheck checkVariableName(std::string_view word);

char upperCaseChar(char c);

}  // namespace pellucida
