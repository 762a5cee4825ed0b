// The rule for variable names, shared by the command reader (names typed
// in a command) and the conversion tools (names in a CSV header): a letter,
// then letters, digits or '_', at most 8 characters in all; then either a
// subscript (0) to (99) without a leading zero, or, in a data file only,
// the '$' of a character variable.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "datafile/sys_layout.h"

namespace pellucida {

// A character a base name may hold after its first letter: A-Z, 0-9, '_'.
bool isNameCharacter(char c);

struct NameCheck {
  bool legal = false;
  int baseLength = 0;
};

// The command reader's check of an upper-cased word: whether it is a base
// name, with an optional subscript, and how long its base is. The base's
// length is not limited here (the reader reports a long base itself), and
// '$' is not accepted: a character variable cannot be named in a command.
NameCheck checkVariableName(std::string_view word);

// A legal word whose base has `baseLength` characters, in the 12-column
// layout: the base ends in column 8, what follows it from column 9.
VariableName alignVariableName(std::string_view word, int baseLength);

// A name as a user types it for a data file, lower-case letters taken as
// capitals, in the column layout; nothing when it is not legal.
std::optional<VariableName> dataFileVariableName(std::string_view typed);

// Whether a name typed for a data file (as dataFileVariableName takes it) is legal.
bool isLegalVariableName(std::string_view typed);

// The name without the blanks of its layout: "AGE", "X(3)", "NAME$".
std::string plainVariableName(const VariableName& name);

}  // namespace pellucida
