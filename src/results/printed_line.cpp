/*
 * Turns printed numbers into plain decimals and matches a results line against the widened forms
 * of its layout.
 */
#include "results/printed_line.h"

namespace pellucida {

std::string plainDecimal(const PrintedNumber& number) {
  const std::string& digits = number.digits;
  if (digits.empty()) return digits;
  const std::size_t digitsStart = digits.front() == '-' ? 1 : 0;
  // A zero is added only when the point stands first after any sign: "-.6227" gives "-0.6227",
  // while "12.5", "-3" and digits without a point come back unchanged.
  if (digits.find('.') != digitsStart) return digits;
  // Built by appending: GCC 12 sees a false overlap in an insertion here.
  std::string text(digits, 0, digitsStart);
  text.push_back('0');
  text.append(digits, digitsStart);
  return text;
}

std::optional<std::vector<MatchedField>> readResultsLine(const ResultsLine& kind, std::string_view line) {
  // Forms are tried in order; the first that matches with at least fewestFields fields wins.
  for (const auto& [widths, layout] : kind.widened.forms()) {
    std::optional<std::vector<MatchedField>> fields = matchLine(layout, line);
    if (fields && fields->size() >= kind.fewestFields) return fields;
  }
  return std::nullopt;
}

}  // namespace pellucida
