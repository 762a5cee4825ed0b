// Character classes in the plain ASCII sense the program's texts use: a
// byte above 127 is never a letter or a digit, and no locale is consulted.
#pragma once

namespace pellucida {

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isUpperLetter(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isLowerLetter(char c) { return c >= 'a' && c <= 'z'; }

// a-z become A-Z; every other byte is returned unchanged.
constexpr char upperCaseChar(char c) { return isLowerLetter(c) ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace pellucida
