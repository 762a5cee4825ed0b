// One command as the command reader delivers it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "program_limits.h"

namespace pellucida {

using CommandWord = std::array<char, kWordLength>;

inline std::string_view wordText(const CommandWord& word) { return {word.data(), word.size()}; }

struct CommandLine {
  std::array<CommandWord, kMaxWords> words{};
  std::int32_t wordCount = 0;
  std::array<char, kMaxCommandLength> argument{};
  std::int32_t argumentLength = 0;
  std::array<char, kMaxOperators> operators{};
  // For each word of a VariableList line, how many of the line's operators
  // stand before it: where a '*' stands, between which words.
  std::array<std::int32_t, kMaxWords> operatorsBefore{};

  // Word w counted from 1; the caller has checked 1 <= w <= kMaxWords.
  const CommandWord& word(int w) const { return words.at(static_cast<std::size_t>(w - 1)); }
  std::int32_t operatorsBeforeWord(int w) const { return operatorsBefore.at(static_cast<std::size_t>(w - 1)); }
  // The argument's characters 1 to argumentLength.
  std::string_view argumentText() const {
    return {argument.data(), static_cast<std::size_t>(argumentLength)};
  }
};

}  // namespace pellucida
