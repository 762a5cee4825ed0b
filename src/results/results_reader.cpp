#include "results/results_reader.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include "datafile/variable_directory.h"
#include "datafile/variable_name.h"
#include "program_limits.h"
#include "report/line_match.h"
#include "report/results_layouts.h"
#include "results/line_stream.h"

namespace pellucida {

namespace {

constexpr int kStrataPerBlock = 15;
constexpr int kCoefficientsPerLine = 4;

bool isBlank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

std::string_view withoutBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

PrintedNumber printed(const MatchedField& field) {
  if (field.asterisks) return {};
  return {field.text, field.real};
}

std::optional<std::int32_t> count(const MatchedField& field) {
  if (field.asterisks) return std::nullopt;
  return field.integer;
}

// A variable name as the report prints it (12 columns of the data file's
// name layout), when it is a name that MODEL could have been given.
std::optional<std::string> variableName(std::string_view columns) {
  if (columns.size() != static_cast<std::size_t>(kWordLength)) return std::nullopt;
  VariableName laidOut;
  std::copy(columns.begin(), columns.end(), laidOut.begin());
  const std::string plain = plainVariableName(laidOut);
  const NameCheck check = checkVariableName(plain);
  if (!check.legal || check.baseLength > kMaxBaseNameLength) return std::nullopt;
  if (alignVariableName(plain, check.baseLength) != laidOut) return std::nullopt;
  return plain;
}

std::vector<std::string> factorsOf(const std::string& term) {
  std::vector<std::string> factors;
  std::size_t start = 0;
  for (std::size_t star = term.find('*'); star != std::string::npos; star = term.find('*', start)) {
    factors.push_back(term.substr(start, star - start));
    start = star + 1;
  }
  factors.push_back(term.substr(start));
  return factors;
}

std::string joined(const std::vector<std::string>& leading, const std::string& last) {
  std::string name;
  for (const std::string& factor : leading) name += factor + "*";
  return name + last;
}

// ---------------------------------------------------------------------------
// The order of the lines

class ResultsParser {
 public:
  ResultsParser(ByteSource& source, ResultsFile& results, ResultsReadError& error)
      : lines_(source), results_(results), error_(error) {}

  bool run() {
    results_ = ResultsFile{};
    decideForm();
    int firstForeign = 0;
    while (const TextLine* line = lines_.peek(0)) {
      if (results_.form == ResultsForm::File) {
        if (isAt(0, layouts_.activeFile)) {
          if (!readActiveFile()) return false;
        } else if (isEmptyAt(0) && isAt(1, layouts_.recordsRead)) {
          lines_.take();
          if (!readFit()) return false;
        } else if (isEmptyAt(0) && isAt(1, layouts_.lrHeading)) {
          lines_.take();
          if (!readLrTable()) return false;
        } else if (isEmptyAt(0) && isDropHeadingAt(1)) {
          lines_.take();
          if (!readDropTable()) return false;
        } else {
          // After an empty line, the line that follows it is out of place.
          const TextLine* misplaced = isEmptyAt(0) && lines_.peek(1) != nullptr ? lines_.peek(1) : line;
          return failAt(*misplaced, "a data summary, an LR or DROP table or a FILENAME line should begin here");
        }
        continue;
      }
      // A saved screen: messages, prompts and listings stand between the
      // results, and the empty line that begins a result may have been
      // taken by the prompt before it.
      if (isAt(0, layouts_.activeFile) || afterPrompt(layouts_.activeFile)) {
        if (!readActiveFile()) return false;
      } else if (isAt(0, layouts_.recordsRead)) {
        if (!readFit()) return false;
      } else if (isAt(0, layouts_.lrHeading)) {
        if (!readLrTable()) return false;
      } else if (isDropHeadingAt(0)) {
        if (!readDropTable()) return false;
      } else {
        if (firstForeign == 0 && !isBlank(line->text)) firstForeign = line->number;
        lines_.take();
      }
    }
    if (results_.form == ResultsForm::Screen && results_.fits.empty() && results_.exactTables.empty() &&
        results_.activeFiles.empty() && firstForeign != 0) {
      return fail(firstForeign, "no results in the file: this line and those after it are not lines of results");
    }
    return true;
  }

 private:
  // A results file begins with a FILENAME line, or with the empty line and
  // the first line of a data summary or of an LR table, each written whole.
  void decideForm() {
    results_.form = ResultsForm::File;
    const TextLine* first = lines_.peek(0);
    if (first == nullptr || isAt(0, layouts_.activeFile)) return;
    if (isEmptyAt(0) && (isAt(1, layouts_.recordsRead) || isAt(1, layouts_.lrHeading) || isDropHeadingAt(1))) return;
    results_.form = ResultsForm::Screen;
  }

  // The line as the writer made it: on the screen its first column, the
  // control blank, is gone.
  std::string written(const TextLine& line) const {
    if (results_.form == ResultsForm::Screen && !line.text.empty()) return " " + line.text;
    return line.text;
  }

  // A line of a results file is whole only with its line end.
  bool whole(const TextLine& line) const {
    return !line.overlong && (line.ended || results_.form == ResultsForm::Screen);
  }

  std::optional<std::vector<MatchedField>> match(const TextLine& line, const ResultsLine& kind) const {
    if (!whole(line)) return std::nullopt;
    return readResultsLine(kind, written(line));
  }

  // The line read by the first of `kinds` that reads it, and that kind.
  std::optional<std::vector<MatchedField>> matchAny(const TextLine& line, const std::vector<const ResultsLine*>& kinds,
                                                    const ResultsLine*& kind) const {
    for (const ResultsLine* candidate : kinds) {
      if (std::optional<std::vector<MatchedField>> fields = match(line, *candidate)) {
        kind = candidate;
        return fields;
      }
    }
    return std::nullopt;
  }

  bool isAt(std::size_t ahead, const ResultsLine& kind) {
    const TextLine* line = lines_.peek(ahead);
    return line != nullptr && match(*line, kind).has_value();
  }

  // On a saved screen without the typed commands, a result line that does
  // not begin with an empty line stands on the line of the prompts before
  // it. When the rest is such a line, the prompts are taken off.
  bool afterPrompt(const ResultsLine& kind) {
    TextLine& line = lines_.front();
    const std::size_t prompts = line.text.find_first_not_of('>');
    if (prompts == 0 || prompts == std::string::npos) return false;
    TextLine rest = line;
    rest.text.erase(0, prompts);
    if (!match(rest, kind)) return false;
    line = std::move(rest);
    return true;
  }

  bool isDropHeadingAt(std::size_t ahead) {
    return isAt(ahead, layouts_.dropHeading) || isAt(ahead, layouts_.dropPenalisedHeading);
  }

  bool isMethodAt(std::size_t ahead) { return isAt(ahead, layouts_.methodMaximum) || isAt(ahead, layouts_.methodFirth); }

  bool isEmptyAt(std::size_t ahead) {
    const TextLine* line = lines_.peek(ahead);
    return line != nullptr && whole(*line) && isBlank(line->text);
  }

  bool fail(int line, std::string message) {
    error_.line = line;
    error_.message = std::move(message);
    return false;
  }

  bool failAt(const TextLine& line, std::string_view what) {
    if (results_.form == ResultsForm::File && !line.ended) {
      return fail(line.number, "the results are cut short: the file ends in the middle of this line");
    }
    return fail(line.number, "this line cannot be placed: " + std::string(what));
  }

  bool cutShort(std::string_view what) {
    return fail(lines_.lastNumber(),
                "the results are cut short: the file ends after this line, where " + std::string(what) +
                    " should follow");
  }

  // Takes the next line, which must be of that kind.
  bool expect(const ResultsLine& kind, std::vector<MatchedField>& fields, int& number) {
    const TextLine* line = lines_.peek(0);
    if (line == nullptr) return cutShort(kind.name);
    std::optional<std::vector<MatchedField>> matched = match(*line, kind);
    if (!matched) return failAt(*line, std::string(kind.name) + " should stand here");
    fields = std::move(*matched);
    number = line->number;
    lines_.take();
    return true;
  }

  bool expect(const ResultsLine& kind, std::vector<MatchedField>& fields) {
    int number = 0;
    return expect(kind, fields, number);
  }

  bool expect(const ResultsLine& kind) {
    std::vector<MatchedField> fields;
    return expect(kind, fields);
  }

  bool expectEmpty() {
    const TextLine* line = lines_.peek(0);
    if (line == nullptr) return cutShort("an empty line");
    if (!isEmptyAt(0)) return failAt(*line, "an empty line should stand here");
    lines_.take();
    return true;
  }

  bool expectName(const MatchedField& field, int line, std::string& name) {
    std::optional<std::string> plain = variableName(field.columns);
    if (!plain) return fail(line, "\"" + field.text + "\" is not a variable name");
    name = std::move(*plain);
    return true;
  }

  bool readActiveFile() {
    std::vector<MatchedField> fields;
    int number = 0;
    if (!expect(layouts_.activeFile, fields, number)) return false;
    ActiveFileNote note{number, fields.at(0).text};
    // A name of more than 59 characters stands on a line of its own.
    if (note.name.empty()) {
      if (!expect(layouts_.activeFileName, fields)) return false;
      note.name = fields.at(0).text;
      if (note.name.empty()) return fail(number, "the FILENAME line names no file");
    }
    results_.activeFiles.push_back(std::move(note));
    if (results_.form == ResultsForm::File) return expectEmpty();
    if (isEmptyAt(0)) lines_.take();
    return true;
  }

  bool checkTotal(int line, std::optional<std::int32_t> total, std::optional<std::int32_t> a,
                  std::optional<std::int32_t> b, std::string_view what) {
    if (!total || !a || !b) return true;
    if (static_cast<std::int64_t>(*a) + *b == *total) return true;
    return fail(line, "the counts do not add up: " + std::string(what));
  }

  bool readDataSummary(FitRecord& fit, int& groupsLine) {
    DataSummary& summary = fit.summary;
    std::vector<MatchedField> fields;
    int number = 0;
    if (!expect(layouts_.recordsRead, fields, number)) return false;
    fit.line = number;
    summary.recordsRead = count(fields.at(0));
    if (!expect(layouts_.incomplete, fields, number)) return false;
    summary.incompleteRecords = count(fields.at(0));
    if (!expect(layouts_.complete, fields, number)) return false;
    summary.completeRecords = count(fields.at(0));
    if (!checkTotal(number, summary.recordsRead, summary.incompleteRecords, summary.completeRecords,
                    "the records read are not those missing a variable and those complete")) {
      return false;
    }
    if (!expect(layouts_.groups, fields, groupsLine)) return false;
    summary.cases = count(fields.at(0));
    summary.caseCode = printed(fields.at(1));
    summary.controls = count(fields.at(2));
    summary.controlCode = printed(fields.at(3));
    return checkTotal(groupsLine, summary.completeRecords, summary.cases, summary.controls,
                      "the complete records are not the cases and the controls");
  }

  // The table of stratum shapes: a row for each pair of counts, in their
  // order.
  bool readStratumShapes(FitRecord& fit, int groupsLine) {
    if (!expectEmpty() || !expect(layouts_.shapesHeading)) return false;
    std::int64_t cases = 0;
    std::int64_t controls = 0;
    std::int64_t strata = 0;
    std::int64_t informative = 0;
    while (const TextLine* line = lines_.peek(0)) {
      std::optional<std::vector<MatchedField>> row = match(*line, layouts_.shapeRow);
      if (!row) break;
      const StratumShape shape{row->at(0).integer, row->at(1).integer, row->at(2).integer};
      const std::vector<StratumShape>& earlier = fit.summary.shapes;
      if (shape.cases < 0 || shape.controls < 0 || shape.strata < 1 ||
          (!earlier.empty() && std::make_pair(earlier.back().cases, earlier.back().controls) >=
                                   std::make_pair(shape.cases, shape.controls))) {
        return failAt(*line, "a row of the table of stratum shapes, after those of fewer cases and controls, should stand here");
      }
      cases += static_cast<std::int64_t>(shape.cases) * shape.strata;
      controls += static_cast<std::int64_t>(shape.controls) * shape.strata;
      strata += shape.strata;
      if (shape.cases > 0 && shape.controls > 0) informative += shape.strata;
      fit.summary.shapes.push_back(shape);
      lines_.take();
    }
    if (fit.summary.shapes.empty()) {
      const TextLine* line = lines_.peek(0);
      return line == nullptr ? cutShort("a row of the table of stratum shapes")
                             : failAt(*line, "a row of the table of stratum shapes should stand here");
    }
    if (strata > std::numeric_limits<std::int32_t>::max()) return fail(groupsLine, "the table counts too many strata");
    fit.summary.strata = static_cast<std::int32_t>(strata);
    fit.summary.informativeStrata = static_cast<std::int32_t>(informative);
    if (fit.summary.cases && fit.summary.controls && (cases != *fit.summary.cases || controls != *fit.summary.controls)) {
      return fail(groupsLine, "the table of stratum shapes counts other numbers of cases and controls");
    }
    return true;
  }

  // Blocks of 15 strata, the last one shorter; or the table of their shapes.
  bool readStratumTable(FitRecord& fit, int groupsLine) {
    if (isEmptyAt(0) && isAt(1, layouts_.shapesHeading)) return readStratumShapes(fit, groupsLine);
    std::int64_t cases = 0;
    std::int64_t controls = 0;
    std::int32_t informative = 0;
    bool countsKnown = true;
    std::size_t blockSize = 0;
    do {
      if (blockSize != 0 && blockSize < static_cast<std::size_t>(kStrataPerBlock)) {
        return fail(lines_.peek(1)->number, "a block of the stratum table follows one of fewer than 15 strata");
      }
      std::vector<MatchedField> ids;
      std::vector<MatchedField> caseCounts;
      std::vector<MatchedField> controlCounts;
      int casesLine = 0;
      int controlsLine = 0;
      if (!expectEmpty() || !expect(layouts_.strata, ids) || !expect(layouts_.strataCases, caseCounts, casesLine) ||
          !expect(layouts_.strataControls, controlCounts, controlsLine)) {
        return false;
      }
      if (caseCounts.size() != ids.size()) return fail(casesLine, "the line counts another number of strata");
      if (controlCounts.size() != ids.size()) return fail(controlsLine, "the line counts another number of strata");
      for (std::size_t k = 0; k < ids.size(); ++k) {
        countsKnown = countsKnown && !caseCounts.at(k).asterisks && !controlCounts.at(k).asterisks;
        cases += caseCounts.at(k).integer;
        controls += controlCounts.at(k).integer;
        if (caseCounts.at(k).integer > 0 && controlCounts.at(k).integer > 0) ++informative;
      }
      blockSize = ids.size();
      fit.summary.strata += static_cast<std::int32_t>(ids.size());
    } while (isEmptyAt(0) && isAt(1, layouts_.strata));
    if (countsKnown) fit.summary.informativeStrata = informative;
    if (countsKnown && fit.summary.cases && fit.summary.controls &&
        (cases != *fit.summary.cases || controls != *fit.summary.controls)) {
      return fail(groupsLine, "the stratum table counts other numbers of cases and controls");
    }
    return true;
  }

  // The header, the step lines (2, 3, ...) and, under SWITCH ON, the lines
  // of coefficients after every step that did not converge. Each group of
  // coefficient lines holds the same number of values, four to a line.
  bool readProgress(FitRecord& fit, std::vector<std::size_t>& groups) {
    std::vector<MatchedField> fields;
    if (!expectEmpty() || !expect(layouts_.criterion) || !expect(layouts_.tolerance, fields) || !expectEmpty()) {
      return false;
    }
    fit.tolerance = printed(fields.at(0));
    groups.assign(1, 0);
    bool lineFull = true;
    for (;;) {
      const TextLine* line = lines_.peek(0);
      if (line == nullptr) break;
      if (match(*line, layouts_.firthRestart)) {
        // The fit from zero ended, and its refit's steps follow: the
        // estimate is the refit's, and so is the last step.
        if (!checkProgress(fit, groups, false)) return false;
        if (groups.back() != 0) return failAt(*line, "the fit shows coefficients after the step at which it converged");
        fit.lastStep = 0;
        groups.assign(1, 0);
        lineFull = true;
      } else if (std::optional<std::vector<MatchedField>> step = match(*line, layouts_.step)) {
        const int expected = fit.lastStep == 0 ? 2 : fit.lastStep + 1;
        if (step->at(0).asterisks || step->at(0).integer != expected) {
          return failAt(*line, "the step line of step " + std::to_string(expected) + " should stand here");
        }
        fit.lastStep = expected;
        groups.push_back(0);
        lineFull = true;
      } else if (std::optional<std::vector<MatchedField>> values = match(*line, layouts_.coefficients)) {
        if (!lineFull) return failAt(*line, "a line of coefficients follows one that is not full");
        groups.back() += values->size();
        lineFull = values->size() == static_cast<std::size_t>(kCoefficientsPerLine);
      } else {
        break;
      }
      lines_.take();
    }
    return true;
  }

  // Every step that did not converge shows all the coefficients.
  // `converged`: the steps are those of a fit that ended at a maximum, as
  // a reported one did.
  bool checkProgress(const FitRecord& fit, const std::vector<std::size_t>& groups, bool converged) {
    const std::size_t shown = groups.front();
    for (std::size_t k = 1; k + 1 < groups.size(); ++k) {
      if (groups.at(k) != shown) {
        return fail(fit.line, "the fit shows different numbers of coefficients after its steps");
      }
    }
    if (!converged) return true;
    if (groups.size() > 1 && groups.back() != 0) {
      return fail(fit.line, "the fit shows coefficients after the step at which it converged");
    }
    if (shown != 0 && shown != fit.terms.size()) {
      return fail(fit.line, "the fit shows another number of coefficients than the report has terms");
    }
    return true;
  }

  // The rows of a table of terms: the leading factors of a product term
  // stand on lines of their own, each name followed by '*', before the row
  // of its last factor. Takes rows while they come; `onRow` gets the term's
  // name, its line, the kind of its row and the fields. The factors of a
  // product term still waiting for their last are left in `leading`.
  template <typename OnRow>
  bool readTermRows(const ResultsLine& factorKind, const std::vector<const ResultsLine*>& rowKinds,
                    std::vector<std::string>& leading, OnRow onRow) {
    while (const TextLine* line = lines_.peek(0)) {
      const int number = line->number;
      std::string name;
      if (std::optional<std::vector<MatchedField>> factor = match(*line, factorKind)) {
        if (!expectName(factor->at(0), number, name)) return false;
        leading.push_back(std::move(name));
        lines_.take();
        continue;
      }
      const ResultsLine* rowKind = nullptr;
      const std::optional<std::vector<MatchedField>> fields = matchAny(*line, rowKinds, rowKind);
      if (!fields) return true;
      if (!expectName(fields->at(0), number, name)) return false;
      lines_.take();
      onRow(joined(leading, name), number, *rowKind, *fields);
      leading.clear();
    }
    return true;
  }

  bool readCoefficientTable(FitRecord& fit, std::vector<bool>& dotted) {
    std::vector<std::string> leading;
    const bool read = readTermRows(
        layouts_.leadingFactor, {&layouts_.coefficientRow, &layouts_.coefficientDots}, leading,
        [&](std::string name, int number, const ResultsLine& kind, const std::vector<MatchedField>& fields) {
          TermResult term;
          term.name = std::move(name);
          term.line = number;
          term.coefficient = printed(fields.at(1));
          const bool dots = &kind == &layouts_.coefficientDots;
          if (!dots) {
            term.standardError = printed(fields.at(2));
            term.ratio = printed(fields.at(3));
            term.pValue = printed(fields.at(4));
          }
          fit.terms.push_back(std::move(term));
          dotted.push_back(dots);
        });
    if (!read) return false;
    const TextLine* next = lines_.peek(0);
    if (next == nullptr) return cutShort(leading.empty() ? "a coefficient row" : "the row of a product term's last factor");
    if (!leading.empty()) return failAt(*next, "the last factor of a product term should stand here");
    // A Firth fit's P values are those of penalised tests, and say so.
    const bool firth = fit.method == FitMethod::Firth;
    if (isAt(0, layouts_.penalisedPValues)) {
      if (!firth) return failAt(*next, "only a fit with Firth's penalty has this line");
      lines_.take();
      next = lines_.peek(0);
      if (next == nullptr) return cutShort("an empty line");
    } else if (firth) {
      return failAt(*next, isEmptyAt(0) ? std::string(layouts_.penalisedPValues.name) + " should stand here"
                                        : std::string("a coefficient row should stand here"));
    }
    if (!isEmptyAt(0)) return failAt(*next, "a coefficient row should stand here");
    const std::size_t rows = fit.terms.size();
    if (rows != static_cast<std::size_t>(fit.degreesOfFreedom)) {
      return fail(next->number, "the coefficient table has " + std::to_string(rows) +
                                    " rows where the statistics count " + std::to_string(fit.degreesOfFreedom) +
                                    " degrees of freedom");
    }
    return true;
  }

  // A term's row in the second table of a report: the leading factors of
  // `term` on lines of their own, as the first table (`first`) named them,
  // then the row of its last factor, read by one of `kinds` (`what`).
  bool expectTermRow(const std::string& term, std::string_view first, std::string_view what,
                     const std::vector<const ResultsLine*>& kinds, const ResultsLine*& kind,
                     std::vector<MatchedField>& fields, int& number) {
    const std::vector<std::string> factors = factorsOf(term);
    for (std::size_t k = 0; k + 1 < factors.size(); ++k) {
      std::string name;
      if (!expect(layouts_.leadingFactor, fields, number) || !expectName(fields.at(0), number, name)) return false;
      if (name != factors.at(k)) return fail(number, "the factors differ from those of " + std::string(first));
    }
    const TextLine* line = lines_.peek(0);
    if (line == nullptr) return cutShort(what);
    number = line->number;
    std::optional<std::vector<MatchedField>> row = matchAny(*line, kinds, kind);
    if (!row) return failAt(*line, std::string(what) + " should stand here");
    fields = std::move(*row);
    lines_.take();
    std::string name;
    if (!expectName(fields.at(0), number, name)) return false;
    if (name != factors.back()) return fail(number, "the row names another term than " + std::string(first));
    return true;
  }

  bool readLimitRow(TermResult& term, bool dotted) {
    const ResultsLine* kind = nullptr;
    std::vector<MatchedField> fields;
    int number = 0;
    if (!expectTermRow(term.name, "the coefficient table", "a row of confidence limits",
                       {&layouts_.limitRow, &layouts_.limitTooBig, &layouts_.limitDots}, kind, fields, number)) {
      return false;
    }
    const bool tooBig = kind == &layouts_.limitTooBig;
    const bool dots = kind == &layouts_.limitDots;
    if (dots != dotted) {
      return fail(number, "the row shows dots where the coefficient table does not, or the other way round");
    }
    if (dots) return true;
    const PrintedNumber coefficient = printed(fields.at(2));
    if (!coefficient.missing() && !term.coefficient.missing() && coefficient.value != term.coefficient.value) {
      return fail(number, "the coefficient differs from that of the coefficient table");
    }
    term.lowerLimit = printed(fields.at(1));
    term.upperLimit = printed(fields.at(3));
    if (tooBig) {
      term.oddsRatiosTooBig = true;
    } else {
      term.oddsRatioLower = printed(fields.at(4));
      term.oddsRatio = printed(fields.at(5));
      term.oddsRatioUpper = printed(fields.at(6));
    }
    return true;
  }

  bool readReport(FitRecord& fit) {
    std::vector<MatchedField> fields;
    int number = 0;
    if (!expectEmpty()) return false;
    if (isMethodAt(0) && !readMethod(fit)) return false;
    if (isAt(0, layouts_.score)) {
      if (!expect(layouts_.score, fields, number)) return false;
      if (fields.at(1).asterisks) return fail(number, "the degrees of freedom are not printed");
      fit.hasStatistics = true;
      fit.scoreStatistic = printed(fields.at(0));
      fit.degreesOfFreedom = fields.at(1).integer;
      fit.scoreP = printed(fields.at(2));
      if (!expect(layouts_.likelihoodRatio, fields, number)) return false;
      if (fields.at(1).asterisks || fields.at(1).integer != fit.degreesOfFreedom) {
        return fail(number, "the two statistics have different degrees of freedom");
      }
      fit.lrStatistic = printed(fields.at(0));
      fit.lrP = printed(fields.at(2));
      if (!expectEmpty()) return false;
    }
    if (!expect(layouts_.dependent, fields, number) || !expectName(fields.at(0), number, fit.dependent)) return false;
    if (!expectEmpty() || !expect(layouts_.coefficientTitles) || !expect(layouts_.coefficientTitles2) ||
        !expectEmpty()) {
      return false;
    }
    std::vector<bool> dotted;
    if (!readCoefficientTable(fit, dotted)) return false;
    if (!expectEmpty()) return false;
    // A Firth fit's limits are profile penalised likelihood limits.
    fit.profileLimits = fit.method == FitMethod::Firth;
    if (!expect(fit.profileLimits ? layouts_.profileLevel : layouts_.level, fields) || !expect(layouts_.limitTitles) ||
        !expect(layouts_.limitTitles2) || !expect(layouts_.limitTitles3) || !expectEmpty()) {
      return false;
    }
    fit.level = printed(fields.at(0));
    for (std::size_t i = 0; i < fit.terms.size(); ++i) {
      if (!readLimitRow(fit.terms.at(i), dotted.at(i))) return false;
    }
    return true;
  }

  // The data summary, the stratum table, the fit's progress and the report;
  // without the report, the fit failed and its message went to the screen.
  bool readFit() {
    FitRecord fit;
    fit.number = static_cast<int>(results_.fits.size()) + 1;
    int groupsLine = 0;
    if (!readDataSummary(fit, groupsLine) || !readStratumTable(fit, groupsLine)) return false;
    // EXACT prints its table where ESTIMATE goes on with the fit.
    if (isEmptyAt(0) && isAt(1, layouts_.exactTitle)) return readExactTable(fit);
    std::vector<std::size_t> groups;
    if (!readProgress(fit, groups)) return false;
    if (isEmptyAt(0) && (isAt(1, layouts_.score) || isAt(1, layouts_.dependent) || isMethodAt(1))) {
      fit.outcome = FitOutcome::Reported;
      if (!readReport(fit)) return false;
    } else if (isEmptyAt(0) && isAt(1, layouts_.separated)) {
      fit.outcome = FitOutcome::Separated;
      if (!readSeparation(fit)) return false;
    } else {
      fit.outcome = FitOutcome::Failed;
      if (results_.form == ResultsForm::Screen) fit.failureMessage = messageAfterFailure();
    }
    if (!checkProgress(fit, groups, fit.outcome == FitOutcome::Reported)) return false;
    results_.fits.push_back(std::move(fit));
    return true;
  }

  // After the data summary and the stratum table (read into `assembly`): the
  // tests of each term, then their limits in the same order.
  bool readExactTable(const FitRecord& assembly) {
    ExactTable table;
    table.number = static_cast<int>(results_.exactTables.size()) + 1;
    table.line = assembly.line;
    table.summary = assembly.summary;
    if (!expectEmpty() || !expect(layouts_.exactTitle) || !expect(layouts_.exactTestTitles) ||
        !expect(layouts_.exactTestTitles2) || !expectEmpty()) {
      return false;
    }
    std::vector<std::string> leading;
    const bool read = readTermRows(layouts_.leadingFactor, {&layouts_.exactTestRow}, leading,
                                   [&](std::string name, int number, const ResultsLine&, const std::vector<MatchedField>& fields) {
                                     ExactRow row;
                                     row.term = std::move(name);
                                     row.line = number;
                                     row.statistic = count(fields.at(1));
                                     row.minimum = count(fields.at(2));
                                     row.maximum = count(fields.at(3));
                                     row.pProbability = printed(fields.at(4));
                                     row.midPProbability = printed(fields.at(5));
                                     row.pScore = printed(fields.at(6));
                                     row.midPScore = printed(fields.at(7));
                                     table.rows.push_back(std::move(row));
                                   });
    if (!read) return false;
    const TextLine* next = lines_.peek(0);
    if (next == nullptr) return cutShort(leading.empty() ? "a row of an EXACT table's tests" : "the row of a product term's last factor");
    if (!leading.empty()) return failAt(*next, "the last factor of a product term should stand here");
    if (table.rows.empty()) return failAt(*next, "a row of an EXACT table's tests should stand here");
    std::vector<MatchedField> fields;
    if (!expectEmpty() || !expect(layouts_.exactLevel, fields) || !expect(layouts_.exactLimitTitles) ||
        !expect(layouts_.exactLimitTitles2) || !expectEmpty()) {
      return false;
    }
    table.level = printed(fields.at(0));
    for (ExactRow& row : table.rows) {
      if (!readExactLimitRow(row)) return false;
    }
    if (!expectEmpty() || !expect(layouts_.exactLegend)) return false;
    results_.exactTables.push_back(std::move(table));
    return true;
  }

  bool readExactLimitRow(ExactRow& row) {
    const ResultsLine* kind = nullptr;
    std::vector<MatchedField> fields;
    int number = 0;
    if (!expectTermRow(row.term, "the table's tests", "a row of EXACT's limits",
                       {&layouts_.exactLimitRow, &layouts_.exactLowerOpen, &layouts_.exactUpperOpen,
                        &layouts_.exactNoEstimate},
                       kind, fields, number)) {
      return false;
    }
    if (kind == &layouts_.exactNoEstimate) return true;
    row.kind = fields.at(1).text;
    if (row.kind != "CMLE" && row.kind != "MUE") return fail(number, "the kind of estimate is neither CMLE nor MUE");
    // The numbers after the kind, with the infinite limits in their places.
    row.lowerInfinite = kind == &layouts_.exactLowerOpen;
    row.upperInfinite = kind == &layouts_.exactUpperOpen;
    std::vector<PrintedNumber> numbers;
    for (std::size_t k = 2; k < fields.size(); ++k) numbers.push_back(printed(fields.at(k)));
    if (row.lowerInfinite) numbers.insert(numbers.begin(), PrintedNumber{});
    if (row.upperInfinite) {
      numbers.insert(numbers.begin() + 2, PrintedNumber{});
      numbers.push_back(PrintedNumber{});
    }
    row.lowerLimit = numbers.at(0);
    row.estimate = numbers.at(1);
    row.upperLimit = numbers.at(2);
    row.oddsRatioLower = numbers.at(3);
    row.oddsRatio = numbers.at(4);
    row.oddsRatioUpper = numbers.at(5);
    return true;
  }

  // The screen shows the message of a failed fit next, after one empty line.
  std::string messageAfterFailure() {
    const std::size_t at = isEmptyAt(0) ? 1 : 0;
    const TextLine* line = lines_.peek(at);
    if (line == nullptr || isEmptyAt(at) || isAt(at, layouts_.recordsRead) || isAt(at, layouts_.lrHeading) ||
        isDropHeadingAt(at) || isAt(at, layouts_.activeFile)) {
      return {};
    }
    return std::string(withoutBlanks(line->text));
  }

  bool readLrTable() {
    LrTable table;
    std::vector<MatchedField> heading;
    if (!expect(layouts_.lrHeading, heading, table.line)) return false;
    std::vector<std::string> leading;
    const bool read = readTermRows(layouts_.lrLeadingFactor, {&layouts_.lrRow}, leading,
                                   [&](std::string name, int, const ResultsLine&, const std::vector<MatchedField>& fields) {
                                     table.rows.push_back({std::move(name), printed(fields.at(1)), printed(fields.at(2))});
                                   });
    if (!read || !lastFactorRead(leading)) return false;
    return attachTable(std::move(table), false);
  }

  bool lastFactorRead(const std::vector<std::string>& leading) {
    if (leading.empty()) return true;
    const TextLine* next = lines_.peek(0);
    if (next == nullptr) return cutShort("the row of a product term's last factor");
    return failAt(*next, "the last factor of a product term should stand here");
  }

  // The method and the (penalised) log-likelihoods, then an empty line.
  bool readMethod(FitRecord& fit) {
    fit.methodShown = true;
    fit.method = isAt(0, layouts_.methodFirth) ? FitMethod::Firth : FitMethod::MaximumLikelihood;
    lines_.take();
    const bool firth = fit.method == FitMethod::Firth;
    std::vector<MatchedField> start;
    std::vector<MatchedField> end;
    if (!expect(firth ? layouts_.penalisedStart : layouts_.logLikelihoodStart, start) ||
        !expect(firth ? layouts_.penalisedEnd : layouts_.logLikelihoodEnd, end) || !expectEmpty()) {
      return false;
    }
    fit.logLikelihoodStart = printed(start.at(0));
    fit.logLikelihood = printed(end.at(0));
    return true;
  }

  // In place of the report: that the data are separated, the model, the
  // terms that go to infinity (or that no single one does) and the advice.
  // Results written before the model was shown go on to the terms at once.
  bool readSeparation(FitRecord& fit) {
    if (!expectEmpty() || !expect(layouts_.separated)) return false;
    if (isEmptyAt(0) && isAt(1, layouts_.dependent) && !readSeparatedModel(fit)) return false;
    if (isAt(0, layouts_.separatedTerms)) {
      lines_.take();
      std::vector<std::string> leading;
      // The terms named stand in the model, in its order.
      auto inModel = fit.modelTerms.begin();
      int outOfModel = 0;
      const bool read = readTermRows(layouts_.leadingFactor, {&layouts_.infinitePlus, &layouts_.infiniteMinus}, leading,
                                     [&](std::string name, int number, const ResultsLine& kind,
                                         const std::vector<MatchedField>&) {
                                       if (!fit.modelTerms.empty() && outOfModel == 0) {
                                         inModel = std::find(inModel, fit.modelTerms.end(), name);
                                         if (inModel == fit.modelTerms.end()) {
                                           outOfModel = number;
                                         } else {
                                           ++inModel;
                                         }
                                       }
                                       fit.infiniteTerms.push_back(
                                           {std::move(name), &kind == &layouts_.infinitePlus ? 1 : -1});
                                     });
      if (!read || !lastFactorRead(leading)) return false;
      if (outOfModel != 0) return fail(outOfModel, "the term is not one of the model's terms in their order");
      if (fit.infiniteTerms.empty()) {
        const TextLine* next = lines_.peek(0);
        if (next == nullptr) return cutShort(layouts_.infinitePlus.name);
        return failAt(*next, std::string(layouts_.infinitePlus.name) + " should stand here");
      }
    } else if (!expect(layouts_.separatedCombination)) {
      return false;
    }
    return expect(layouts_.firthAdvice);
  }

  // The dependent variable and every term of a separated fit's model.
  bool readSeparatedModel(FitRecord& fit) {
    std::vector<MatchedField> fields;
    int number = 0;
    if (!expectEmpty() || !expect(layouts_.dependent, fields, number) ||
        !expectName(fields.at(0), number, fit.dependent) || !expectEmpty() || !expect(layouts_.separatedModel)) {
      return false;
    }
    std::vector<std::string> leading;
    const bool read = readTermRows(layouts_.leadingFactor, {&layouts_.modelTerm}, leading,
                                   [&](std::string name, int, const ResultsLine&, const std::vector<MatchedField>&) {
                                     fit.modelTerms.push_back(std::move(name));
                                   });
    if (!read || !lastFactorRead(leading)) return false;
    if (fit.modelTerms.empty()) {
      const TextLine* next = lines_.peek(0);
      if (next == nullptr) return cutShort(layouts_.modelTerm.name);
      return failAt(*next, std::string(layouts_.modelTerm.name) + " should stand here");
    }
    return true;
  }

  bool readDropTable() {
    LrTable table;
    std::vector<MatchedField> heading;
    table.penalised = isAt(0, layouts_.dropPenalisedHeading);
    if (!expect(table.penalised ? layouts_.dropPenalisedHeading : layouts_.dropHeading, heading, table.line) ||
        !expect(layouts_.dropTitles)) {
      return false;
    }
    std::vector<std::string> leading;
    const bool read =
        readTermRows(layouts_.dropLeadingFactor, {&layouts_.dropRow, &layouts_.dropFailed}, leading,
                     [&](std::string name, int, const ResultsLine& kind, const std::vector<MatchedField>& fields) {
                       if (&kind == &layouts_.dropFailed) {
                         table.rows.push_back({std::move(name), {}, {}});
                       } else {
                         table.rows.push_back({std::move(name), printed(fields.at(1)), printed(fields.at(2))});
                       }
                     });
    if (!read || !lastFactorRead(leading)) return false;
    return attachTable(std::move(table), true);
  }

  // LR and DROP test the last fit that ESTIMATE completed. Every ESTIMATE
  // that prints a data summary replaces that fit, and one that fails (or
  // finds the data separated) leaves none to test; so the table belongs to
  // the last fit of the file, or, when the file holds no fit before it, to
  // a fit that is not in the file.
  bool attachTable(LrTable table, bool drop) {
    if (results_.fits.empty()) {
      FitRecord fit;
      fit.number = 1;
      fit.line = table.line;
      fit.outcome = FitOutcome::LrTableOnly;
      results_.fits.push_back(std::move(fit));
    }
    FitRecord& fit = results_.fits.back();
    const std::string kind = drop ? "DROP" : "LR";
    if (fit.outcome == FitOutcome::Failed || fit.outcome == FitOutcome::Separated) {
      return fail(table.line, (drop ? "a " : "an ") + kind + " table cannot follow a fit that failed");
    }
    std::vector<std::string> names;
    if (fit.outcome == FitOutcome::Reported) {
      if (!drop && fit.terms.size() < 2) {
        return fail(table.line, "an LR table cannot follow a fit of fewer than two terms");
      }
      if (!drop && fit.method == FitMethod::Firth) return fail(table.line, "an LR table cannot follow a Firth fit");
      if (drop && fit.terms.empty()) return fail(table.line, "a DROP table cannot follow a fit without terms");
      if (drop && !fit.methodShown) {
        return fail(table.line, "a DROP table cannot follow a fit that does not show its method");
      }
      if (drop && table.penalised != (fit.method == FitMethod::Firth)) {
        return fail(table.line, "the DROP table's heading is not that of the fit's method");
      }
      for (const TermResult& term : fit.terms) names.push_back(term.name);
    } else {
      for (const std::vector<LrTable>* tables : {&fit.lrTables, &fit.dropTables}) {
        for (const LrTable& earlier : *tables) {
          if (earlier.rows.size() > names.size()) {
            names.clear();
            for (const LrRow& row : earlier.rows) names.push_back(row.term);
          }
        }
      }
    }
    const bool namesKnown = fit.outcome == FitOutcome::Reported;
    if (namesKnown && table.rows.size() > names.size()) {
      return fail(table.line, "the " + kind + " table has more rows than the fit has terms");
    }
    for (std::size_t k = 0; k < table.rows.size() && k < names.size(); ++k) {
      if (table.rows.at(k).term != names.at(k)) {
        return fail(table.line, "the " + kind + " table names " + table.rows.at(k).term + " where the fit's term " +
                                    std::to_string(k + 1) + " is " + names.at(k));
      }
    }
    (drop ? fit.dropTables : fit.lrTables).push_back(std::move(table));
    return true;
  }

  const ResultsLayouts& layouts_ = resultsLayouts();
  LineStream lines_;
  ResultsFile& results_;
  ResultsReadError& error_;
};

}  // namespace

std::string plainDecimal(const PrintedNumber& number) {
  const std::string& digits = number.digits;
  if (digits.empty()) return digits;
  const std::size_t digitsStart = digits.front() == '-' ? 1 : 0;
  if (digits.find('.') != digitsStart) return digits;
  // Built by appending: GCC 12 sees a false overlap in an insertion here.
  std::string text(digits, 0, digitsStart);
  text.push_back('0');
  text.append(digits, digitsStart);
  return text;
}

std::optional<std::vector<MatchedField>> readResultsLine(const ResultsLine& kind, std::string_view line) {
  for (const auto& [widths, layout] : kind.widened.forms()) {
    std::optional<std::vector<MatchedField>> fields = matchLine(layout, line);
    if (fields && fields->size() >= kind.fewestFields) return fields;
  }
  return std::nullopt;
}

bool readResultsFile(ByteSource& source, ResultsFile& results, ResultsReadError& error) {
  error = ResultsReadError{};
  return ResultsParser(source, results, error).run();
}

}  // namespace pellucida
