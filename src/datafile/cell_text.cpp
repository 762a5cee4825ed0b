/*
 * Reads and writes the text of single table cells. trimBlanks strips surrounding blanks and tabs,
 * and both readCsvNumber and isMissingCell start from it. readCsvNumber sorts a cell into a finite
 * number, an out-of-range number or a text, and parseCsvNumber keeps only the first of these.
 * formatCsvNumber writes a value with std::to_chars in its shortest form.
 */
#include "datafile/cell_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace pellucida {

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

CellKind readCsvNumber(std::string_view cell, bool decimalComma, double& value) {
  cell = trimBlanks(cell);
  std::string withPoint;
  // With a decimal comma, a cell such as "3,5" is read as "3.5". A second comma or any point makes
  // the cell a text, so "1.000,5" is never taken as a number.
  if (decimalComma && cell.find(',') != std::string_view::npos) {
    const std::size_t comma = cell.find(',');
    if (cell.find(',', comma + 1) != std::string_view::npos || cell.find('.') != std::string_view::npos) {
      return CellKind::Text;
    }
    withPoint = std::string(cell);
    withPoint[comma] = '.';
    cell = withPoint;
  }
  // std::from_chars takes no leading plus, so one plus is dropped here. "+-3" would then read as
  // -3, which is why it is a text.
  if (cell.starts_with('+')) {
    cell.remove_prefix(1);
    if (cell.starts_with('-')) return CellKind::Text;
  }
  if (cell.empty()) return CellKind::Text;
  const auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
  // Any byte left unread makes the cell a text: "12abc" stops at 'a', and "abc" stops at its
  // start.
  if (end != cell.data() + cell.size()) return CellKind::Text;
  if (ec == std::errc::result_out_of_range) {
    // Which way it is out of range: the C library's reading overflows to
    // an infinity and underflows to zero or next to it.
    const std::string copy(cell);
    // strtod tells overflow from underflow. "1e999" reads as infinity, whose magnitude is above 1,
    // so the value is infinity. "1e-999" reads as 0 or a tiny value, so the value is 0.
    value = std::fabs(std::strtod(copy.c_str(), nullptr)) > 1.0 ? std::numeric_limits<double>::infinity() : 0.0;
    return CellKind::OutOfRange;
  }
  // Infinities and NaN are words, not numbers.
  if (ec != std::errc() || !std::isfinite(value)) return CellKind::Text;
  return CellKind::Number;
}

std::optional<double> parseCsvNumber(std::string_view cell) {
  double value = 0.0;
  if (readCsvNumber(cell, false, value) != CellKind::Number) return std::nullopt;
  return value;
}

bool isMissingCell(std::string_view cell) {
  cell = trimBlanks(cell);
  return cell.empty() || cell == "NA" || cell == ".";
}

std::string formatCsvNumber(double value, bool fourByte) {
  std::array<char, 64> buffer{};
  // The float conversion gives the shortest text that reads back as the value a 4-byte file
  // stores.
  const auto result = fourByte ? std::to_chars(buffer.data(), buffer.data() + buffer.size(), static_cast<float>(value))
                               : std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), result.ptr);
}

}  // namespace pellucida
