#include "results/results_reader.h"

#include <cstddef>
#include <string_view>
#include <utility>

#include "report/line_match.h"
#include "report/results_layouts.h"
#include "results/fit_progress_reader.h"
#include "results/fit_report_reader.h"
#include "results/lr_drop_reader.h"
#include "results/results_lines.h"
#include "results/separation_report_reader.h"

namespace pellucida {

namespace {

std::string_view withoutBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The order of the results: which table begins where, handed to the reader
// of that table.
class ResultsParser {
 public:
  ResultsParser(ByteSource& source, ResultsFile& results, ResultsReadError& error)
      : lines_(source, error), results_(results) {}

  bool run() {
    results_ = ResultsFile{};
    decideForm();
    int firstForeign = 0;
    while (const TextLine* line = lines_.peek(0)) {
      if (results_.form == ResultsForm::File) {
        if (lines_.isAt(0, layouts_.activeFile)) {
          if (!readActiveFile()) return false;
        } else if (lines_.isEmptyAt(0) && lines_.isAt(1, layouts_.recordsRead)) {
          lines_.take();
          if (!readFit()) return false;
        } else if (lines_.isEmptyAt(0) && lines_.isAt(1, layouts_.lrHeading)) {
          lines_.take();
          if (!readLrTable(lines_, results_.fits)) return false;
        } else if (lines_.isEmptyAt(0) && lines_.isDropHeadingAt(1)) {
          lines_.take();
          if (!readDropTable(lines_, results_.fits)) return false;
        } else {
          // After an empty line, the line that follows it is out of place.
          const TextLine* misplaced = lines_.isEmptyAt(0) && lines_.peek(1) != nullptr ? lines_.peek(1) : line;
          return lines_.failAt(*misplaced, "a data summary, an LR or DROP table or a FILENAME line should begin here");
        }
        continue;
      }
      // A saved screen: messages, prompts and listings stand between the
      // results, and the empty line that begins a result may have been
      // taken by the prompt before it.
      if (lines_.isAt(0, layouts_.activeFile) || lines_.afterPrompt(layouts_.activeFile)) {
        if (!readActiveFile()) return false;
      } else if (lines_.isAt(0, layouts_.recordsRead)) {
        if (!readFit()) return false;
      } else if (lines_.isAt(0, layouts_.lrHeading)) {
        if (!readLrTable(lines_, results_.fits)) return false;
      } else if (lines_.isDropHeadingAt(0)) {
        if (!readDropTable(lines_, results_.fits)) return false;
      } else {
        if (firstForeign == 0 && !isBlank(line->text)) firstForeign = line->number;
        lines_.take();
      }
    }
    if (results_.form == ResultsForm::Screen && results_.fits.empty() && results_.exactTables.empty() &&
        results_.activeFiles.empty() && firstForeign != 0) {
      return lines_.fail(firstForeign, "no results in the file: this line and those after it are not lines of results");
    }
    return true;
  }

 private:
  // A results file begins with a FILENAME line, or with the empty line and
  // the first line of a data summary or of an LR table, each written whole.
  void decideForm() {
    results_.form = decidedForm();
    lines_.setForm(results_.form);
  }

  ResultsForm decidedForm() {
    const TextLine* first = lines_.peek(0);
    if (first == nullptr || lines_.isAt(0, layouts_.activeFile)) return ResultsForm::File;
    if (lines_.isEmptyAt(0) &&
        (lines_.isAt(1, layouts_.recordsRead) || lines_.isAt(1, layouts_.lrHeading) || lines_.isDropHeadingAt(1))) {
      return ResultsForm::File;
    }
    return ResultsForm::Screen;
  }

  bool readActiveFile() {
    std::vector<MatchedField> fields;
    int number = 0;
    if (!lines_.expect(layouts_.activeFile, fields, number)) return false;
    ActiveFileNote note{number, fields.at(0).text};
    // A name of more than 59 characters stands on a line of its own.
    if (note.name.empty()) {
      if (!lines_.expect(layouts_.activeFileName, fields)) return false;
      note.name = fields.at(0).text;
      if (note.name.empty()) return lines_.fail(number, "the FILENAME line names no file");
    }
    results_.activeFiles.push_back(std::move(note));
    if (results_.form == ResultsForm::File) return lines_.expectEmpty();
    if (lines_.isEmptyAt(0)) lines_.take();
    return true;
  }

  // The screen shows the message of a failed fit next, after one empty line.
  std::string messageAfterFailure() {
    const std::size_t at = lines_.isEmptyAt(0) ? 1 : 0;
    const TextLine* line = lines_.peek(at);
    if (line == nullptr || lines_.isEmptyAt(at) || lines_.isAt(at, layouts_.recordsRead) ||
        lines_.isAt(at, layouts_.lrHeading) || lines_.isDropHeadingAt(at) || lines_.isAt(at, layouts_.activeFile)) {
      return {};
    }
    return std::string(withoutBlanks(line->text));
  }

  // The data summary, the stratum table, the fit's progress and the report;
  // without the report, the fit failed and its message went to the screen.
  bool readFit() {
    FitRecord fit;
    fit.number = static_cast<int>(results_.fits.size()) + 1;
    int groupsLine = 0;
    if (!readDataSummary(lines_, fit.summary, fit.line, groupsLine) ||
        !readStratumTable(lines_, fit.summary, groupsLine)) {
      return false;
    }
    // EXACT prints its table where ESTIMATE goes on with the fit.
    if (lines_.isEmptyAt(0) && lines_.isAt(1, layouts_.exactTitle)) return readExact(fit);
    std::vector<std::size_t> groups;
    if (!readProgress(lines_, fit, groups)) return false;
    if (lines_.isEmptyAt(0) &&
        (lines_.isAt(1, layouts_.score) || lines_.isAt(1, layouts_.dependent) || lines_.isMethodAt(1))) {
      fit.outcome = FitOutcome::Reported;
      if (!readReport(lines_, fit)) return false;
    } else if (lines_.isEmptyAt(0) && lines_.isAt(1, layouts_.separated)) {
      fit.outcome = FitOutcome::Separated;
      if (!readSeparation(lines_, fit)) return false;
    } else {
      fit.outcome = FitOutcome::Failed;
      if (results_.form == ResultsForm::Screen) fit.failureMessage = messageAfterFailure();
    }
    if (!checkProgress(lines_, fit, groups, fit.outcome == FitOutcome::Reported)) return false;
    results_.fits.push_back(std::move(fit));
    return true;
  }

  // EXACT's table after the data summary and the stratum table read into
  // `assembly`.
  bool readExact(const FitRecord& assembly) {
    ExactTable table;
    table.number = static_cast<int>(results_.exactTables.size()) + 1;
    table.line = assembly.line;
    table.summary = assembly.summary;
    if (!readExactTable(lines_, table)) return false;
    results_.exactTables.push_back(std::move(table));
    return true;
  }

  const ResultsLayouts& layouts_ = resultsLayouts();
  ResultsLines lines_;
  ResultsFile& results_;
};

}  // namespace

bool readResultsFile(ByteSource& source, ResultsFile& results, ResultsReadError& error) {
  error = ResultsReadError{};
  return ResultsParser(source, results, error).run();
}

}  // namespace pellucida
