// Reading a printed line back by the layout that wrote it: the reading side
// of the walk that writes lines. The line's columns are taken as the
// layout's items take them, so that full-width fields that touch one
// another are still told apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/fixed_format.h"

namespace pellucida {

// One data field of a line read back.
struct MatchedField {
  std::string columns;     // the field's columns as printed
  std::string text;        // the columns without blanks
  bool asterisks = false;  // the value did not fit its field
  std::int32_t integer = 0;
  double real = 0.0;
};

// Reads `line` (its control character first) by `layout`, a layout of one
// line: its literals and skips must stand in their columns and each data
// item's columns hold a field of its kind; repeated one-character text
// items (12A1, a name) are one field. Like the writer, the walk stops at a
// number item when the rest of the line is blank (fewer values than items),
// and past its end a line reads as blanks, as trailing blanks may have been
// lost. The line matches when the layout, given the values read, writes
// that very line again, up to trailing blanks. Nothing when it does not.
std::optional<std::vector<MatchedField>> matchLine(const LineLayout& layout, std::string_view line);

}  // namespace pellucida
