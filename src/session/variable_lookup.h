// Finding a typed variable name in the active file's directory.
#pragma once

#include <vector>

#include "datafile/variable_directory.h"
#include "session/command_line.h"

namespace pellucida {

struct Session;

// All 12 characters equal: no case folding, no trimming.
bool namesEqual(std::string_view a, std::string_view b);

// The position of the first directory name equal to the word, or 0 after
// the message that the name is not in the file, on the screen.
int lookupVariable(Session& session, const CommandWord& word);

// The active file's names at the positions of the model's variables: the
// response first, then the names after CONSTANT in their order.
std::vector<VariableName> modelVariableNames(const Session& session);

}  // namespace pellucida
