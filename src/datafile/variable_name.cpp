/*
 * Checks and lays out variable names. checkVariableName accepts a base that starts with a letter
 * and continues in name characters, with an optional subscript. alignVariableName places a word so
 * that its base ends at a fixed column. dataFileVariableName upper-cases a typed name, sets aside
 * a trailing character mark and combines the two. plainVariableName reverses the layout by
 * dropping its blanks.
 */
#include "datafile/variable_name.h"

#include "platform/character_class.h"
#include "program_limits.h"

namespace pellucida {

bool isNameCharacter(char c) { return isUpperLetter(c) || isDigit(c) || c == '_'; }

NameCheck checkVariableName(std::string_view word) {
  const int length = static_cast<int>(word.size());
  if (length == 0 || !isUpperLetter(word[0])) return {};
  int baseLength = length;
  // A subscript has one digit, or two with a tens digit from 1 to 9. For "X(12)": the length is 5,
  // the last digit is at 3, '1' at 2 and '(' at 1, so the base is 1 character long.
  if (word.back() == ')') {
    const int lastDigit = length - 2;
    if (lastDigit < 1 || !isDigit(word[static_cast<std::size_t>(lastDigit)])) return {};
    if (word[static_cast<std::size_t>(lastDigit - 1)] == '(') {
      baseLength = length - 3;
    } else {
      if (lastDigit < 3) return {};
      const char tens = word[static_cast<std::size_t>(lastDigit - 1)];
      if (word[static_cast<std::size_t>(lastDigit - 2)] != '(' || tens < '1' || tens > '9') return {};
      baseLength = length - 4;
    }
  }
  for (int i = 0; i < baseLength; ++i) {
    if (!isNameCharacter(word[static_cast<std::size_t>(i)])) return {};
  }
  return {true, baseLength};
}

VariableName alignVariableName(std::string_view word, int baseLength) {
  VariableName laidOut;
  laidOut.fill(' ');
  const std::size_t start = kSysBaseNameEnd - static_cast<std::size_t>(baseLength);
  for (std::size_t k = 0; k < word.size() && start + k < laidOut.size(); ++k) laidOut.at(start + k) = word[k];
  return laidOut;
}

std::optional<VariableName> dataFileVariableName(std::string_view typed) {
  if (typed.empty() || typed.size() > static_cast<std::size_t>(kWordLength)) return std::nullopt;
  std::string name(typed);
  for (char& c : name) c = upperCaseChar(c);

  // A character variable's base stands alone before its mark.
  const bool character = name.back() == kCharacterMark;
  const std::string_view base = std::string_view(name).substr(0, name.size() - (character ? 1 : 0));
  const NameCheck check = checkVariableName(base);
  if (!check.legal || check.baseLength > kMaxBaseNameLength) return std::nullopt;
  // A character variable cannot carry a subscript. "A(3)$" leaves the base "A(3)", whose base
  // length is 1 but whose size is 4, so it is refused.
  if (character && check.baseLength != static_cast<int>(base.size())) return std::nullopt;
  return alignVariableName(name, check.baseLength);
}

bool isLegalVariableName(std::string_view typed) { return dataFileVariableName(typed).has_value(); }

std::string plainVariableName(const VariableName& name) {
  std::string plain;
  for (const char c : name) {
    if (c != ' ') plain.push_back(c);
  }
  return plain;
}

}  // namespace pellucida
