/*
 * Reads the report of a fit whose data are separated. After an empty line and the separated line,
 * readSeparatedModel reads the dependent variable and the model's terms, but only when an empty
 * line and the dependent line come next. Then either a heading with rows of terms whose estimates
 * are infinite, each signed +1 or -1 by the kind of its row, or a combination line follows. The
 * Firth advice line always closes the report.
 */
#include "results/separation_report_reader.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "report/results_layouts.h"
#include "results/results_lines.h"

namespace pellucida {

namespace {

// The dependent variable and every term of a separated fit's model.
bool readSeparatedModel(ResultsLines& lines, FitRecord& fit) {
  const ResultsLayouts& layouts = resultsLayouts();
  std::vector<MatchedField> fields;
  int number = 0;
  // The order required is an empty line, the dependent line (its name into fit.dependent), an
  // empty line, and the model heading.
  if (!lines.expectEmpty() || !lines.expect(layouts.dependent, fields, number) ||
      !lines.expectName(fields.at(0), number, fit.dependent) || !lines.expectEmpty() ||
      !lines.expect(layouts.separatedModel)) {
    return false;
  }
  std::vector<std::string> leading;
  const bool read =
      lines.readTermRows(layouts.leadingFactor, {&layouts.modelTerm}, leading,
                         [&](std::string name, int, const ResultsLine&, const std::vector<MatchedField>&) {
                           fit.modelTerms.push_back(std::move(name));
                         });
  if (!read || !lines.lastFactorRead(leading)) return false;
  // A model heading without a single term row fails, at the next line or as cut short.
  if (fit.modelTerms.empty()) {
    const TextLine* next = lines.peek(0);
    if (next == nullptr) return lines.cutShort(layouts.modelTerm.name);
    return lines.failAt(*next, std::string(layouts.modelTerm.name) + " should stand here");
  }
  return true;
}

}  // namespace

bool readSeparation(ResultsLines& lines, FitRecord& fit) {
  const ResultsLayouts& layouts = resultsLayouts();
  if (!lines.expectEmpty() || !lines.expect(layouts.separated)) return false;
  // When the model is not printed here, modelTerms is left as it came, and with it empty the order
  // check below is skipped.
  if (lines.isEmptyAt(0) && lines.isAt(1, layouts.dependent) && !readSeparatedModel(lines, fit)) return false;
  if (lines.isAt(0, layouts.separatedTerms)) {
    lines.take();
    std::vector<std::string> leading;
    // The terms named stand in the model, in its order.
    auto inModel = fit.modelTerms.begin();
    int outOfModel = 0;
    const bool read = lines.readTermRows(
        layouts.leadingFactor, {&layouts.infinitePlus, &layouts.infiniteMinus}, leading,
        [&](std::string name, int number, const ResultsLine& kind, const std::vector<MatchedField>&) {
          // Only the first row out of the model is recorded, and every row is still stored. The
          // error is raised after all rows are read, so an error in a factor line is reported
          // first.
          if (!fit.modelTerms.empty() && outOfModel == 0) {
            inModel = std::find(inModel, fit.modelTerms.end(), name);
            if (inModel == fit.modelTerms.end()) {
              outOfModel = number;
            } else {
              ++inModel;
            }
          }
          // infinitePlus rows give +1, infiniteMinus rows give -1.
          fit.infiniteTerms.push_back({std::move(name), &kind == &layouts.infinitePlus ? 1 : -1});
        });
    if (!read || !lines.lastFactorRead(leading)) return false;
    if (outOfModel != 0) return lines.fail(outOfModel, "the term is not one of the model's terms in their order");
    // A terms heading needs at least one row; an empty list fails at the next line or as cut
    // short.
    if (fit.infiniteTerms.empty()) {
      const TextLine* next = lines.peek(0);
      if (next == nullptr) return lines.cutShort(layouts.infinitePlus.name);
      return lines.failAt(*next, std::string(layouts.infinitePlus.name) + " should stand here");
    }
  } else if (!lines.expect(layouts.separatedCombination)) {
    return false;
  }
  // Both branches end with the Firth advice line, which must follow.
  return lines.expect(layouts.firthAdvice);
}

}  // namespace pellucida
