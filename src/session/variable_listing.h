#pragma once

namespace pellucida {

struct Session;

// The heading and the names of the active file, five to a line, on the screen.
void printVariableListing(Session& session);

}  // namespace pellucida
