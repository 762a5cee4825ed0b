// Character classes in the plain ASCII sense the program's texts use: a
// byte above 127 is never a letter or a digit, and no locale is consulted.
#pragma once

namespace pellucida {

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isUpperLetter(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isLowerLetter(char c) { return c >= 'a' && c <= 'z'; }

// The bytes that a terminal takes as commands rather than characters: the
// controls below the blank (escape, bell, carriage return...) and delete.
constexpr bool isControlByte(char c) { return (c >= 0 && c < ' ') || c == 0x7F; }

// a-z become A-Z; every other byte is returned unchanged.
constexpr char upperCaseChar(char c) { return isLowerLetter(c) ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace pellucida
