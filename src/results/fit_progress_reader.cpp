/*
 * Reads the fit's progress lines and counts the coefficient values shown after each step, then
 * checks those counts against one another. readProgress takes lines until it meets one that is not
 * a step line, a line of coefficients or a Firth restart, and leaves that line for the next
 * reader. checkProgress compares the counts. readProgress also calls it itself when a restart ends
 * the fit from zero, after which counting begins again.
 */
#include "results/fit_progress_reader.h"

#include <optional>
#include <string>

#include "report/results_layouts.h"
#include "results/results_lines.h"

namespace pellucida {

namespace {

constexpr int kCoefficientsPerLine = 4;

}  // namespace

bool readProgress(ResultsLines& lines, FitRecord& fit, std::vector<std::size_t>& groups) {
  const ResultsLayouts& layouts = resultsLayouts();
  std::vector<MatchedField> fields;
  if (!lines.expectEmpty() || !lines.expect(layouts.criterion) || !lines.expect(layouts.tolerance, fields) ||
      !lines.expectEmpty()) {
    return false;
  }
  fit.tolerance = printedNumber(fields.at(0));
  // Group 0 counts the coefficients shown before the first step line.
  groups.assign(1, 0);
  // A line of coefficients may follow only a step line or a full line of four. Ten coefficients
  // print as 4, 4 and 2, and an eleventh line after the 2 is rejected.
  bool lineFull = true;
  for (;;) {
    const TextLine* line = lines.peek(0);
    if (line == nullptr) break;
    if (lines.match(*line, layouts.firthRestart)) {
      // The fit from zero ended, and its refit's steps follow: the
      // estimate is the refit's, and so is the last step.
      if (!checkProgress(lines, fit, groups, false)) return false;
      // The fit from zero must end on a step that shows no coefficients after it.
      if (groups.back() != 0) {
        return lines.failAt(*line, "the fit shows coefficients after the step at which it converged");
      }
      fit.lastStep = 0;
      groups.assign(1, 0);
      lineFull = true;
    } else if (std::optional<std::vector<MatchedField>> step = lines.match(*line, layouts.step)) {
      // Steps are numbered from 2. Because lastStep is reset at a restart, the refit's steps begin
      // at 2 again.
      const int expected = fit.lastStep == 0 ? 2 : fit.lastStep + 1;
      if (step->at(0).asterisks || step->at(0).integer != expected) {
        return lines.failAt(*line, "the step line of step " + std::to_string(expected) + " should stand here");
      }
      fit.lastStep = expected;
      groups.push_back(0);
      lineFull = true;
    } else if (std::optional<std::vector<MatchedField>> values = lines.match(*line, layouts.coefficients)) {
      if (!lineFull) return lines.failAt(*line, "a line of coefficients follows one that is not full");
      groups.back() += values->size();
      lineFull = values->size() == static_cast<std::size_t>(kCoefficientsPerLine);
    } else {
      break;
    }
    lines.take();
  }
  return true;
}

bool checkProgress(ResultsLines& lines, const FitRecord& fit, const std::vector<std::size_t>& groups, bool converged) {
  const std::size_t shown = groups.front();
  // Only the groups between the first and the last must match the first. The last may differ,
  // since the fit stops at that step: groups {3,3,3,0} pass, while {3,3,2,0} fail.
  for (std::size_t k = 1; k + 1 < groups.size(); ++k) {
    if (groups.at(k) != shown) {
      return lines.fail(fit.line, "the fit shows different numbers of coefficients after its steps");
    }
  }
  if (!converged) return true;
  if (groups.size() > 1 && groups.back() != 0) {
    return lines.fail(fit.line, "the fit shows coefficients after the step at which it converged");
  }
  // A count of zero means no coefficients were shown, so the comparison with the terms applies
  // only when some were.
  if (shown != 0 && shown != fit.terms.size()) {
    return lines.fail(fit.line, "the fit shows another number of coefficients than the report has terms");
  }
  return true;
}

}  // namespace pellucida
