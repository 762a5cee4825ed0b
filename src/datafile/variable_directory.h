// The variable names and kinds of the active data file. Variables are
// referred to everywhere by their position (from 1) in this directory.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "program_limits.h"

namespace pellucida {

// A 12-character name in the column layout of the data file: the base name
// ends in column 8; column 9 onward holds a subscript such as (3) or (12),
// or the '$' of a character variable.
using VariableName = std::array<char, kWordLength>;

inline std::string_view nameText(const VariableName& name) { return {name.data(), name.size()}; }

struct VariableDirectory {
  std::int16_t variableCount = 0;
  std::int16_t fileType = 0;
  std::int16_t precision = 0;
  std::array<VariableName, kMaxVariables> names{};
  std::int16_t numericCount = 0;
  std::int16_t characterCount = 0;

  // Position counted from 1; the caller has checked 1 <= position <= variableCount.
  const VariableName& name(int position) const { return names.at(static_cast<std::size_t>(position - 1)); }
  bool isCharacter(int position) const { return name(position)[8] == '$'; }
};

// The character values of one case, by directory position (slot 0 is position 1).
using CharacterValues = std::array<VariableName, kMaxVariables>;

}  // namespace pellucida
