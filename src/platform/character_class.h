// Character classes in the plain ASCII sense the program's texts use: a
// byte above 127 is never a letter or a digit, and no locale is consulted.
#pragma once

#include <string>
#include <string_view>

namespace pellucida {

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isUpperLetter(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isLowerLetter(char c) { return c >= 'a' && c <= 'z'; }

// The bytes that a terminal takes as commands rather than characters: the
// controls below the blank (escape, bell, carriage return...) and delete.
constexpr bool isControlByte(char c) { return (c >= 0 && c < ' ') || c == 0x7F; }

// The text as it may reach a terminal, each byte that the terminal would
// take as a command shown as one '?', so that a field keeps its width: the
// control bytes above, a byte 0x80 to 0x9F that is no part of a valid UTF-8
// character (0x9B alone introduces a command on a terminal of 8-bit
// characters), and both bytes of a UTF-8 character U+0080 to U+009F, the
// same commands. Every other byte is kept: the bytes of valid UTF-8
// characters ("\xC3\xA9", "\xE2\x82\xAC"), and 0xA0 to 0xFF outside UTF-8,
// which are letters, not commands, on a terminal of 8-bit characters.
std::string withControlsShown(std::string_view text);

// a-z become A-Z; every other byte is returned unchanged.
constexpr char upperCaseChar(char c) { return isLowerLetter(c) ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace pellucida
