// The input side of the fixed-format engine: what the user types, read as
// a line with (A) or as a number with (BN, F10.0). The output side is in
// report/fixed_format.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/line_source.h"

namespace pellucida {

// Reads one line with (A) into a text of exactly `length` characters: cut
// to the length, blank-padded when shorter. Nothing at the end of input.
std::optional<std::string> readText(LineSource& source, int length);

// Reads one number from a field of exactly 10 characters with (BN, F10.0).
// Returns nothing when the field is not a number. Characters past the tenth
// are not looked at; a shorter field reads as if blank-padded to 10.
inline constexpr int kNumberFieldWidth = 10;
std::optional<double> readNumber(std::string_view field);

}  // namespace pellucida
