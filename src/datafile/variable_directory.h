// The variable names and kinds of the active data file. Variables are
// referred to everywhere by their position (from 1) in this directory.
#pragma once

#include <array>
#include <cstdint>

#include "datafile/sys_layout.h"
#include "program_limits.h"

namespace pellucida {

struct VariableDirectory {
  std::int16_t variableCount = 0;
  std::int16_t fileType = 0;
  std::int16_t precision = 0;
  std::array<VariableName, kMaxVariables> names{};
  std::int16_t numericCount = 0;
  std::int16_t characterCount = 0;

  // Position counted from 1; the caller has checked 1 <= position <= variableCount.
  const VariableName& name(int position) const { return names.at(static_cast<std::size_t>(position - 1)); }
  bool isCharacter(int position) const { return namesCharacterVariable(name(position)); }
};

// Sets numericCount and characterCount from the first variableCount names.
inline void countVariableKinds(VariableDirectory& directory) {
  directory.numericCount = 0;
  directory.characterCount = 0;
  for (int j = 1; j <= directory.variableCount; ++j) {
    if (directory.isCharacter(j)) {
      ++directory.characterCount;
    } else {
      ++directory.numericCount;
    }
  }
}

// The character values of one case, by directory position (slot 0 is position 1).
using CharacterValues = std::array<VariableName, kMaxVariables>;

}  // namespace pellucida
