// One line of results as it was printed: the form of the lines (a results
// file or a saved screen), a line read by the layout of its kind, the
// numbers it shows, and the error that tells where the results cannot be
// read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/line_match.h"
#include "report/results_layouts.h"

namespace pellucida {

// A results file writes every line whole; the screen takes the first column
// of each line as line control, and shows messages and prompts besides.
enum class ResultsForm { File, Screen };

// A number as the results show it. Dots, asterisks and "Too big to print."
// stand where no number was printed: the number is then missing.
struct PrintedNumber {
  std::string digits;  // the printed text without blanks, such as "-.6227"; empty when missing
  double value = 0.0;  // the value of the digits

  bool missing() const { return digits.empty(); }
};

// The printed digits with a digit before the point ("-0.6227", "0.0000"),
// as data formats write numbers; empty when the number is missing.
std::string plainDecimal(const PrintedNumber& number);

struct ResultsReadError {
  int line = 0;
  std::string message;
};

// One line as the writer made it (its control character first), read by
// `kind` or by one of its widened forms, with at least the fields that kind
// of line is always written with; nothing when it is no such line.
std::optional<std::vector<MatchedField>> readResultsLine(const ResultsLine& kind, std::string_view line);

}  // namespace pellucida
