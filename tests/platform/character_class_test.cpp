#include "platform/character_class.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace pellucida
