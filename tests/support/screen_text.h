// Screen texts that many session tests expect.
#pragma once

#include <string>

namespace pellucida::testing {

// The first prompt after the start-up notices, which end with an open line.
inline const std::string kFirstPrompt = "\r\n>";
// What QUIT (or the end of the keyboard's input) leaves after the prompt.
inline const std::string kQuit = " \r\n";
inline const std::string kOn = "The switch is ON.  Coefficients will be printed at every iteration.";
inline const std::string kOff = "The switch is OFF.  Coefficients will NOT be printed at every iteration.";

}  // namespace pellucida::testing
