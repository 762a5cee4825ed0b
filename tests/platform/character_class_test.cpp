#include "platform/character_class.h"

#include <gtest/gtest.h>

#include <string_view>

namespace pellucida {
namespace {

TEST(CharacterClass, OnlyPlainAsciiLettersAndDigitsCount) {
  struct Case {
    char c;
    bool digit;
    bool upper;
    char upperCased;
  };
  // The neighbours of each range, and bytes above 127, which no locale turns into letters.
  constexpr Case kCases[] = {
      {'0', true, false, '0'},   {'9', true, false, '9'},   {'/', false, false, '/'},
      {':', false, false, ':'},  {'A', false, true, 'A'},   {'Z', false, true, 'Z'},
      {'@', false, false, '@'},  {'[', false, false, '['},  {'a', false, false, 'A'},
      {'z', false, false, 'Z'},  {'`', false, false, '`'},  {'{', false, false, '{'},
      {'_', false, false, '_'},  {' ', false, false, ' '},  {'\xe9', false, false, '\xe9'},
      {'\xc9', false, false, '\xc9'},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(isDigit(c.c), c.digit) << c.c;
    EXPECT_EQ(isUpperLetter(c.c), c.upper) << c.c;
    EXPECT_EQ(upperCaseChar(c.c), c.upperCased) << c.c;
  }
}

// What may reach a terminal: one '?' for each byte that commands it, every
// other byte as it is. The UTF-8 cases are the edges of the well-formed
// sequences: an overlong form, a surrogate, beyond U+10FFFF, a character
// cut short, and the controls U+0080 to U+009F.
TEST(CharacterClass, BytesThatCommandATerminalAreShownAsQuestionMarks) {
  struct Case {
    const char* what;
    std::string_view text;
    std::string_view shown;
  };
  const Case kCases[] = {
      {"plain text", "AGE (3)", "AGE (3)"},
      {"escape, bell, delete, line end", "\x1b]0;X\x07\x7f\n", "?]0;X???"},
      {"a lone 0x9B and 0x80", "A\x9b" "1m\x80", "A?1m?"},
      {"e acute and the euro sign", "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {"a four-byte character", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"a character cut short, then text", "\xe2\x82X", "\xe2?X"},
      {"a character cut short at the end", "X\xe2\x82", "X\xe2?"},
      {"U+009B in UTF-8", "\xc2\x9b" "1m", "??1m"},
      {"U+00A0 in UTF-8", "\xc2\xa0", "\xc2\xa0"},
      {"an overlong form", "\xe0\x80\x9b", "\xe0??"},
      {"a surrogate", "\xed\xa0\x80", "\xed\xa0?"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\xf4???"},
      {"Latin-1 letters and 0xFF", "\xe9t\xe9 \xff", "\xe9t\xe9 \xff"},
      {"a NUL byte", std::string_view("A\0B", 3), "A?B"},
  };
  for (const Case& c : kCases) EXPECT_EQ(withControlsShown(c.text), c.shown) << c.what;
}

}  // namespace
}  // namespace pellucida
