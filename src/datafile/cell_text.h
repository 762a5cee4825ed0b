// The text of a cell of a table, as a CSV file writes it and as the
// conversion to a .SYS file reads its options: what kind of value it holds,
// a number read from it, and a number written as the shortest text that
// reads back as it. Shared by the CSV conversion and the table conversion.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellucida {

// A value as the source holds it: a number, a missing value, a text, or a
// number too large or too close to zero for a double (out of range).
enum class CellKind : std::uint8_t { Number, Missing, Text, OutOfRange };

// The text without the blanks and tabs around it.
std::string_view trimBlanks(std::string_view text);

// What a CSV cell holds (surrounding blanks allowed): a finite decimal
// number, with its value; a number too large or too close to zero for a
// double (OutOfRange, the value infinity or 0); or a text. With
// `decimalComma`, a single comma stands for the decimal point.
CellKind readCsvNumber(std::string_view cell, bool decimalComma, double& value);

// A number as a CSV cell holds it (surrounding blanks allowed); nothing when
// the cell is not a finite decimal number.
std::optional<double> parseCsvNumber(std::string_view cell);

// Whether a cell stands for a missing value: empty, NA or '.'.
bool isMissingCell(std::string_view cell);

// The shortest text that reads back as the same value: as a double, or as
// a float when the file stores 4-byte values.
std::string formatCsvNumber(double value, bool fourByte);

}  // namespace pellucida
