// Misuse of the layout engine (a malformed layout, a value of the wrong kind
// for its item) is a fault in the calling code, not in the user's input: it
// stops the program with a message instead of printing a wrong line.
#pragma once

#include <string_view>

namespace pellucida {

[[noreturn]] void layoutFault(std::string_view problem, std::string_view context);

}  // namespace pellucida
