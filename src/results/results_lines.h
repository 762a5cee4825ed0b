// The lines of a results file or a saved screen as the readers of its
// tables take them: each line placed by the declared results layouts, in
// the form of the file, and the error that ends the reading, with its line
// and its reason. Used by the readers of src/results/ alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/byte_io.h"
#include "report/line_match.h"
#include "report/results_layouts.h"
#include "results/line_stream.h"
#include "results/printed_line.h"

namespace pellucida {

// Nothing but blanks, or nothing at all.
bool isBlank(std::string_view text);

// A field's number, or its count; missing where asterisks stand.
PrintedNumber printedNumber(const MatchedField& field);
std::optional<std::int32_t> printedCount(const MatchedField& field);

// The name of a product term: its leading factors and its last, joined by
// '*' (A*B).
std::string joinedTerm(const std::vector<std::string>& leading, const std::string& last);

class ResultsLines {
 public:
  // The error goes to `error` when a reader fails.
  ResultsLines(ByteSource& source, ResultsReadError& error) : lines_(source), error_(error) {}

  ResultsForm form() const { return form_; }
  void setForm(ResultsForm form) { form_ = form; }

  // The line `ahead` places after the next one; nothing past the end.
  const TextLine* peek(std::size_t ahead) { return lines_.peek(ahead); }
  // The caller has seen with peek(0) that a line is there.
  void take() { lines_.take(); }

  // The line read by `kind` when it is whole.
  std::optional<std::vector<MatchedField>> match(const TextLine& line, const ResultsLine& kind) const;
  // The line read by the first of `kinds` that reads it, and that kind.
  std::optional<std::vector<MatchedField>> matchAny(const TextLine& line, const std::vector<const ResultsLine*>& kinds,
                                                    const ResultsLine*& kind) const;
  bool isAt(std::size_t ahead, const ResultsLine& kind);
  bool isEmptyAt(std::size_t ahead);
  bool isDropHeadingAt(std::size_t ahead);
  bool isMethodAt(std::size_t ahead);
  // On a saved screen without the typed commands, a result line that does
  // not begin with an empty line stands on the line of the prompts before
  // it. When the rest is such a line, the prompts are taken off.
  bool afterPrompt(const ResultsLine& kind);

  // Each of these records the error and returns false.
  bool fail(int line, std::string message);
  // The line cannot be placed: `what` should stand there instead.
  bool failAt(const TextLine& line, std::string_view what);
  // The lines end where `what` should follow.
  bool cutShort(std::string_view what);

  // Takes the next line, which must be of that kind.
  bool expect(const ResultsLine& kind, std::vector<MatchedField>& fields, int& number);
  bool expect(const ResultsLine& kind, std::vector<MatchedField>& fields);
  bool expect(const ResultsLine& kind);
  bool expectEmpty();
  // The field must hold a variable name, which goes to `name`.
  bool expectName(const MatchedField& field, int line, std::string& name);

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
      onRow(joinedTerm(leading, name), number, *rowKind, *fields);
      leading.clear();
    }
    return true;
  }

  // After the rows of a table of terms: no product term waits for its last
  // factor.
  bool lastFactorRead(const std::vector<std::string>& leading);

  // A term's row in the second table of a report: the leading factors of
  // `term` on lines of their own, as the first table (`first`) named them,
  // then the row of its last factor, read by one of `kinds` (`what`).
  bool expectTermRow(const std::string& term, std::string_view first, std::string_view what,
                     const std::vector<const ResultsLine*>& kinds, const ResultsLine*& kind,
                     std::vector<MatchedField>& fields, int& number);

 private:
  // The line as the writer made it: on the screen its first column, the
  // control blank, is gone.
  std::string written(const TextLine& line) const;
  // A line of a results file is whole only with its line end.
  bool whole(const TextLine& line) const;

  const ResultsLayouts& layouts_ = resultsLayouts();
  LineStream lines_;
  ResultsReadError& error_;
  ResultsForm form_ = ResultsForm::File;
};

}  // namespace pellucida
