/*
 * Wraps a LineStream and places its lines by the results layouts, adjusted for the form. On a
 * screen a blank is put back before each non-empty line to restore the control column, and in a
 * file a line counts only when it has its line end. Readers look ahead with isAt and isEmptyAt
 * without taking lines, then take a line with expect only when it matches. Every error goes
 * through fail, which writes the line and the message into the shared ResultsReadError and returns
 * false, so readers simply pass that false on.
 */
#include "results/results_lines.h"

#include <algorithm>

#include "datafile/variable_directory.h"
#include "datafile/variable_name.h"
#include "program_limits.h"

namespace pellucida {

namespace {

// A variable name as the report prints it (12 columns of the data file's
// name layout), when it is a name that MODEL could have been given.
std::optional<std::string> variableName(std::string_view columns) {
  // Beyond being legal, the name must lie in exactly the columns that alignVariableName would give
  // it. A legal name printed at any other position is refused.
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
  // Splits at each '*': "A*B*C" gives A, B, C, and a term without '*' gives itself alone.
  for (std::size_t star = term.find('*'); star != std::string::npos; star = term.find('*', start)) {
    factors.push_back(term.substr(start, star - start));
    start = star + 1;
  }
  factors.push_back(term.substr(start));
  return factors;
}

}  // namespace

bool isBlank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

PrintedNumber printedNumber(const MatchedField& field) {
  // Asterisks give empty digits, which PrintedNumber reports as missing.
  if (field.asterisks) return {};
  return {field.text, field.real};
}

std::optional<std::int32_t> printedCount(const MatchedField& field) {
  if (field.asterisks) return std::nullopt;
  return field.integer;
}

std::string joinedTerm(const std::vector<std::string>& leading, const std::string& last) {
  std::string name;
  // For example, leading {"A", "B"} and last "C" give "A*B*C"; with no leading factors the last
  // name stands alone.
  for (const std::string& factor : leading) name += factor + "*";
  return name + last;
}

std::string ResultsLines::written(const TextLine& line) const {
  // An empty screen line stays empty, so isBlank and blank layouts see it the same in both forms.
  if (form_ == ResultsForm::Screen && !line.text.empty()) return " " + line.text;
  return line.text;
}

bool ResultsLines::whole(const TextLine& line) const {
  // An overlong line is never whole. On a screen a line without a line feed still counts, since
  // the screen's last line may lack one.
  return !line.overlong && (line.ended || form_ == ResultsForm::Screen);
}

std::optional<std::vector<MatchedField>> ResultsLines::match(const TextLine& line, const ResultsLine& kind) const {
  if (!whole(line)) return std::nullopt;
  return readResultsLine(kind, written(line));
}

std::optional<std::vector<MatchedField>> ResultsLines::matchAny(const TextLine& line,
                                                                const std::vector<const ResultsLine*>& kinds,
                                                                const ResultsLine*& kind) const {
  // The order of `kinds` decides between layouts that both read a line: the first one that matches
  // wins.
  for (const ResultsLine* candidate : kinds) {
    if (std::optional<std::vector<MatchedField>> fields = match(line, *candidate)) {
      kind = candidate;
      return fields;
    }
  }
  return std::nullopt;
}

bool ResultsLines::isAt(std::size_t ahead, const ResultsLine& kind) {
  const TextLine* line = lines_.peek(ahead);
  return line != nullptr && match(*line, kind).has_value();
}

bool ResultsLines::isEmptyAt(std::size_t ahead) {
  const TextLine* line = lines_.peek(ahead);
  // A blank line that is not whole, such as a file's last line without its line end, does not
  // count as empty.
  return line != nullptr && whole(*line) && isBlank(line->text);
}

bool ResultsLines::isDropHeadingAt(std::size_t ahead) {
  return isAt(ahead, layouts_.dropHeading) || isAt(ahead, layouts_.dropPenalisedHeading);
}

bool ResultsLines::isMethodAt(std::size_t ahead) {
  return isAt(ahead, layouts_.methodMaximum) || isAt(ahead, layouts_.methodFirth);
}

bool ResultsLines::afterPrompt(const ResultsLine& kind) {
  TextLine& line = lines_.front();
  // The count of leading '>' characters; a line with none, or with nothing but '>', is left alone.
  const std::size_t prompts = line.text.find_first_not_of('>');
  if (prompts == 0 || prompts == std::string::npos) return false;
  TextLine rest = line;
  rest.text.erase(0, prompts);
  // The rest is matched on a copy, so the front line is replaced only when it matches, and it
  // keeps its line number.
  if (!match(rest, kind)) return false;
  line = std::move(rest);
  return true;
}

bool ResultsLines::fail(int line, std::string message) {
  error_.line = line;
  error_.message = std::move(message);
  return false;
}

bool ResultsLines::failAt(const TextLine& line, std::string_view what) {
  // A file line without its line end is reported as the file ending in the middle of it, rather
  // than as a misplaced line.
  if (form_ == ResultsForm::File && !line.ended) {
    return fail(line.number, "the results are cut short: the file ends in the middle of this line");
  }
  return fail(line.number, "this line cannot be placed: " + std::string(what));
}

bool ResultsLines::cutShort(std::string_view what) {
  // The error is given at the last line read, since no line stands where `what` should be.
  return fail(lines_.lastNumber(), "the results are cut short: the file ends after this line, where " +
                                       std::string(what) + " should follow");
}

bool ResultsLines::expect(const ResultsLine& kind, std::vector<MatchedField>& fields, int& number) {
  const TextLine* line = lines_.peek(0);
  if (line == nullptr) return cutShort(kind.name);
  std::optional<std::vector<MatchedField>> matched = match(*line, kind);
  if (!matched) return failAt(*line, std::string(kind.name) + " should stand here");
  fields = std::move(*matched);
  number = line->number;
  // The line is taken only after it matches; on failure it stays next, for the error to name.
  lines_.take();
  return true;
}

bool ResultsLines::expect(const ResultsLine& kind, std::vector<MatchedField>& fields) {
  int number = 0;
  return expect(kind, fields, number);
}

bool ResultsLines::expect(const ResultsLine& kind) {
  std::vector<MatchedField> fields;
  return expect(kind, fields);
}

bool ResultsLines::expectEmpty() {
  const TextLine* line = lines_.peek(0);
  if (line == nullptr) return cutShort("an empty line");
  // peek is checked first, so that running out of lines is reported as cut short rather than as a
  // misplaced line.
  if (!isEmptyAt(0)) return failAt(*line, "an empty line should stand here");
  lines_.take();
  return true;
}

bool ResultsLines::expectName(const MatchedField& field, int line, std::string& name) {
  std::optional<std::string> plain = variableName(field.columns);
  if (!plain) return fail(line, "\"" + field.text + "\" is not a variable name");
  name = std::move(*plain);
  return true;
}

bool ResultsLines::lastFactorRead(const std::vector<std::string>& leading) {
  // Leading factors remain when their factor lines were read but the row of the last factor never
  // came; readTermRows stopped at the next line, which is named here.
  if (leading.empty()) return true;
  const TextLine* next = lines_.peek(0);
  if (next == nullptr) return cutShort("the row of a product term's last factor");
  return failAt(*next, "the last factor of a product term should stand here");
}

bool ResultsLines::expectTermRow(const std::string& term, std::string_view first, std::string_view what,
                                 const std::vector<const ResultsLine*>& kinds, const ResultsLine*& kind,
                                 std::vector<MatchedField>& fields, int& number) {
  // For "A*B", one leadingFactor line must name A, then a row read by `kinds` must name B.
  const std::vector<std::string> factors = factorsOf(term);
  for (std::size_t k = 0; k + 1 < factors.size(); ++k) {
    std::string name;
    if (!expect(layouts_.leadingFactor, fields, number) || !expectName(fields.at(0), number, name)) return false;
    // Each factor line overwrites `fields` and `number`; on success they end up holding those of
    // the row.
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
  // The row is taken before its name is checked, so a wrong name is reported at the row's own
  // number.
  if (!expectName(fields.at(0), number, name)) return false;
  if (name != factors.back()) return fail(number, "the row names another term than " + std::string(first));
  return true;
}

}  // namespace pellucida
