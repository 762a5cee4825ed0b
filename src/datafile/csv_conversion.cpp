/*
 * Splits CSV text into rows of fields, builds from them a SourceTable of numbers, missing values,
 * texts and out-of-range cells for the .SYS conversion, and writes a .SYS file out again as CSV.
 * CsvReader is a cursor over the text: each next() resumes at at_, and ended_ stops it for good
 * after an unclosed quote. readCsvTable reads the header row, then every later row, and records
 * where each row starts so that CsvSpelling can read a row again when its texts are needed.
 * convertSysToCsv reads every case once to find damage before it writes any row.
 */
#include "datafile/csv_conversion.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "datafile/sys_file_reader.h"
#include "datafile/sys_file_writer.h"
#include "datafile/sys_layout.h"
#include "program_limits.h"

namespace pellucida {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

// The separator as a hint names it.
std::string separatorName(char separator) {
  switch (separator) {
    case ',':
      return "a comma";
    case ';':
      return "a semicolon";
    case '\t':
      return "a tab";
    default:
      return std::string("a '") + separator + "'";
  }
}

}  // namespace

CsvReader::CsvReader(std::string_view text, char separator) : text_(text), separator_(separator) {
  // The cursor starts after the three bytes of the mark, and line_ stays at 1.
  if (text.starts_with(kByteOrderMark)) at_ = kByteOrderMark.size();
}

CsvReader::CsvReader(std::string_view text, char separator, std::size_t start, int line)
    : text_(text), separator_(separator), at_(start), line_(line) {}

// Consumes one line end (LF, CR LF or a lone CR).
void CsvReader::endLine() {
  // For CR LF the CR is stepped over first, so the pair counts as one line end and one line.
  if (text_[at_] == '\r' && at_ + 1 < text_.size() && text_[at_ + 1] == '\n') ++at_;
  ++at_;
  ++line_;
}

bool CsvReader::next(CsvRow& row, std::vector<ConversionError>& problems) {
  const std::size_t n = text_.size();
  while (!ended_ && at_ < n && isLineEnd(text_[at_])) endLine();
  if (ended_ || at_ >= n) return false;
  // Only the first fault of a field is reported. Later faults in the same field only keep it
  // marked as malformed.
  const auto fault = [&](CsvField& field, std::string message, std::string hint) {
    if (!field.malformed) problems.push_back({field.line, field.column, std::move(message), std::move(hint)});
    field.malformed = true;
  };
  row.line = line_;
  row.start = at_;
  std::size_t count = 0;
  for (;;) {
    // The fields of `row` are reused from call to call. A new one is added only when this row is
    // wider than any row before it, and the resize at the end drops the ones not used.
    if (count == row.fields.size()) row.fields.emplace_back();
    CsvField& field = row.fields[count++];
    field.text.clear();
    field.line = line_;
    // The column is the field's position in the row, counted from 1, and not a byte offset.
    field.column = static_cast<int>(count);
    field.malformed = false;
    if (at_ < n && text_[at_] == '"') {
      ++at_;
      for (;;) {
        if (at_ >= n) {
          // Everything after the opening quote went into this field.
          fault(field, "the quoted field has no closing quote", "end the quoted text with a double quote");
          row.fields.resize(count);
          // The unclosed quote has taken in the rest of the text, so ended_ makes every later call
          // return false.
          ended_ = true;
          return true;
        }
        const char c = text_[at_];
        if (c == '"') {
          // A doubled quote inside quotes stands for one quote character.
          if (at_ + 1 < n && text_[at_ + 1] == '"') {
            field.text.push_back('"');
            at_ += 2;
            continue;
          }
          ++at_;
          break;
        }
        // A line end inside quotes still counts as a line. For CR LF the count is made at the LF,
        // so the pair counts once.
        if (c == '\n' || (c == '\r' && !(at_ + 1 < n && text_[at_ + 1] == '\n'))) ++line_;
        field.text.push_back(c);
        ++at_;
      }
      // Text after the closing quote is appended to the field up to the next separator or line
      // end. For example, "ab"c gives the field abc, along with a problem.
      if (at_ < n && text_[at_] != separator_ && !isLineEnd(text_[at_])) {
        fault(field, "unexpected text after the closing quote",
              std::string("a quote inside a quoted field is written twice, \"\"; ") + separatorName(separator_) +
                  " must follow the closing quote");
        while (at_ < n && text_[at_] != separator_ && !isLineEnd(text_[at_])) field.text.push_back(text_[at_++]);
      }
    } else {
      const std::size_t begin = at_;
      while (at_ < n && text_[at_] != separator_ && !isLineEnd(text_[at_])) {
        // The malformed flag keeps this to one problem per field, however many quotes the field
        // holds.
        if (text_[at_] == '"') {
          fault(field, "a quote inside a field that does not begin with one",
                "put the whole field in double quotes and write the quote twice, \"\"");
        }
        ++at_;
      }
      // Unquoted fields keep their blanks. Trimming is left to readCsvNumber and isMissingCell.
      field.text.assign(text_.substr(begin, at_ - begin));
    }
    // A separator at the very end of the text, as in "a,b,", still gives a last, empty field: the
    // loop starts a new field at the end of the text.
    if (at_ < n && text_[at_] == separator_) {
      ++at_;
      continue;
    }
    if (at_ < n) endLine();
    break;
  }
  row.fields.resize(count);
  return true;
}

bool parseCsv(std::string_view text, std::vector<CsvRow>& rows, std::vector<ConversionError>& problems,
              char separator) {
  rows.clear();
  // Success is judged by counting only the problems added here, since the vector may already hold
  // problems from before.
  const std::size_t problemsBefore = problems.size();
  CsvReader reader(text, separator);
  CsvRow row;
  while (reader.next(row, problems)) rows.push_back(row);
  return problems.size() == problemsBefore;
}

char csvSeparatorOf(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  const std::size_t first = text.find_first_not_of("\r\n");
  if (first == std::string_view::npos) return ',';
  std::string_view line = text.substr(first);
  line = line.substr(0, line.find_first_of("\r\n"));
  // Only the first non-empty line decides. "a;b;c" gives ';', while "a;b,c" and an empty text give
  // ','.
  return line.find(';') != std::string_view::npos && line.find(',') == std::string_view::npos ? ';' : ',';
}

std::string quoteCsvField(std::string_view text) {
  // Only a comma, a quote, a CR or an LF calls for quotes, because the rows written here separate
  // their fields with commas.
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

namespace {

// The cells of a CSV table as written, read again from the text when a
// message or a column of texts needs them; the last row read is kept, as
// a column of texts asks for every cell of a row in turn.
class CsvSpelling {
 public:
  CsvSpelling(std::string_view csv, char separator, std::size_t firstField)
      : csv_(csv), separator_(separator), firstField_(firstField), state_(std::make_shared<State>()) {}
  // Entry r must be the start of table row r, so each addRow here is paired with an addRow on the
  // table.
  void addRow(std::size_t start) { state_->starts.push_back(start); }
  void reserveRows(std::size_t rows) { state_->starts.reserve(rows); }
  // Reads the row again from its recorded start. Problems found again are discarded, since they
  // were reported at the first reading.
  std::string operator()(std::size_t row, std::size_t column) const {
    State& state = *state_;
    if (state.row != row) {
      CsvReader reader(csv_, separator_, state.starts[row], 0);
      // The cache sits behind a shared_ptr, so copies of this object share it and a const call can
      // update it. A row that cannot be read again is marked kNoRow.
      state.row = reader.next(state.fields, state.ignored) ? row : kNoRow;
      state.ignored.clear();
    }
    const std::size_t field = column + firstField_;
    // A field beyond the row's end, or a row that could not be read, gives an empty text.
    return state.row == row && field < state.fields.fields.size() ? state.fields.fields[field].text : std::string();
  }

 private:
  static constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);
  struct State {
    std::vector<std::size_t> starts;  // of each row of the table
    std::size_t row = kNoRow;
    CsvRow fields;
    std::vector<ConversionError> ignored;  // reported at the first reading
  };
  std::string_view csv_;
  char separator_;
  std::size_t firstField_;
  std::shared_ptr<State> state_;
};

}  // namespace

void readCsvTable(std::string_view csv, SourceTable& table, ConversionReport& report, char separator) {
  table = SourceTable();
  // A separator of 0 means the separator is worked out from the first row.
  if (separator == 0) {
    separator = csvSeparatorOf(csv);
    if (separator == ';') {
      report.notes.push_back("the first row has semicolons and no commas: the fields are taken as separated by "
                             "semicolons, and a comma in a number as its decimal point (--separator sets another)");
    }
  }
  // A comma is read as a decimal point only when the fields are separated by semicolons, whether
  // given or worked out.
  const bool decimalComma = separator == ';';
  CsvReader reader(csv, separator);
  CsvRow header;
  if (!reader.next(header, report.problems)) {
    report.problems.push_back({1, 0, "there is no header row of variable names",
                               std::string("the first row names the variables, separated by ") +
                                   (separator == ',' ? "commas" : separatorName(separator))});
    return;
  }
  table.namesLine = header.line;
  const std::size_t fieldCount = header.fields.size();
  // R's write.csv writes the row names in a first column whose name is empty.
  const std::size_t first = fieldCount > 1 && trimBlanks(header.fields.front().text).empty() ? 1 : 0;
  if (first == 1) {
    table.rowNamesLeftOut = true;
    report.notes.push_back("column 1 has no name: it holds R's row names and is left out");
  }
  for (std::size_t f = first; f < fieldCount; ++f) {
    TableColumn column;
    column.name = header.fields[f].text;
    // place is the column of the name in the file. It differs from the table's column index by
    // `first`.
    column.place = header.fields[f].column;
    table.columns.push_back(std::move(column));
  }
  // Every row ends a line: room for them all at once.
  const auto lineEnds = static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n'));
  table.reserveRows(lineEnds);
  CsvSpelling spelling(csv, separator, first);
  spelling.reserveRows(lineEnds);
  CsvRow row;
  while (reader.next(row, report.problems)) {
    if (row.fields.size() != fieldCount) {
      // The problem points at the first missing or first extra field. For example, the row "1,2"
      // under three names gives column min(2,3)+1 = 3.
      report.problems.push_back(
          {row.line, static_cast<int>(std::min(row.fields.size(), fieldCount)) + 1,
           "the row has " + std::to_string(row.fields.size()) + " values; the header names " +
               std::to_string(fieldCount) + " variables",
           "every row has one value for each name of the first row; a text with " + separatorName(separator) +
               " needs double quotes"});
      continue;
    }
    // Rows of the wrong length reach neither addRow, so row r of the table and entry r of the
    // spelling always name the same CSV row.
    const std::size_t r = table.addRow(row.line);
    spelling.addRow(row.start);
    for (std::size_t f = first; f < fieldCount; ++f) {
      const CsvField& field = row.fields[f];
      // A malformed field has its problem already; it adds no other.
      if (field.malformed || isMissingCell(field.text)) continue;
      double value = 0.0;
      switch (readCsvNumber(field.text, decimalComma, value)) {
        case CellKind::Number:
          table.setNumber(r, f - first, value);
          break;
        case CellKind::OutOfRange:
          // Only the direction passes on: true when the value overflowed to infinity, false when
          // it underflowed to 0.
          table.setOutOfRange(r, f - first, value != 0.0);
          break;
        default:
          // The text is stored as the field holds it, blanks included.
          table.setText(r, f - first, field.text);
          break;
      }
    }
  }
  // The spelling is handed over only after every row has been added to it.
  table.setSpelling(spelling);
}

bool convertCsvToSys(std::string_view csv, const ConversionOptions& options, ByteSink& out, ConversionReport& report) {
  SourceTable table;
  readCsvTable(csv, table, report, options.separator);
  // No columns means the header could not be read, and its problem is already in the report.
  if (table.columns.empty()) return false;
  return convertTableToSys(table, options, out, report);
}

bool convertSysToCsv(UnformattedRecordFile& file, ByteSink& out, std::string& error,
                     std::vector<std::string>* notes) {
  VariableDirectory directory;
  if (!readSysHeader(file, directory)) {
    error = "the file is not a readable .SYS data file";
    return false;
  }
  std::array<double, kMaxVariables> values{};
  CharacterValues characterValues{};
  // The whole file is read once before a row is written: no row of a
  // damaged file is ever converted.
  std::int64_t cases = 0;
  std::int64_t notNumbers = 0;
  for (;;) {
    // The first pass only checks and counts. At damage in the third case record, cases is 2, so
    // the message names case record 3.
    const CaseReading reading = readSysCase(file, directory, values, characterValues);
    notNumbers += reading.notNumbers;
    if (reading.result == CaseReading::Result::Damaged) {
      // The fault the file recorded decides which of the two descriptions the message gives.
      const char* const kind = file.fault() == RecordFault::AfterEndMark
                                   ? " (an end mark with more of the file after it)"
                                   : " (cut short, or a record that does not match its length marks)";
      error = "the file is damaged at case record " + std::to_string(cases + 1) + kind + ": nothing was converted";
      return false;
    }
    // Any result other than Delivered or Damaged ends the pass without an error.
    if (reading.result != CaseReading::Result::Delivered) break;
    ++cases;
  }
  if (notNumbers > 0 && notes != nullptr) {
    notes->push_back(std::to_string(notNumbers) + (notNumbers == 1 ? " value is" : " values are") +
                     " not a number (NaN or infinite): written as missing, an empty cell");
  }
  readSysHeader(file, directory);
  // With 4-byte values, each number is written as the shortest text of its float, so no digits
  // beyond what the file holds appear.
  const bool fourByte = !hasEightByteValues(directory.precision);
  std::string line;
  for (int j = 1; j <= directory.variableCount; ++j) {
    if (j > 1) line.push_back(',');
    // Names that hold a comma, a quote or a line end are written in quotes.
    line += quoteCsvField(plainVariableName(directory.name(j)));
  }
  line.push_back('\n');
  out.write(line);

  while (readSysRecord(file, directory, values, characterValues)) {
    line.clear();
    for (int j = 1; j <= directory.variableCount; ++j) {
      if (j > 1) line.push_back(',');
      const auto slot = static_cast<std::size_t>(j - 1);
      if (directory.isCharacter(j)) {
        // Trailing blanks of character values are dropped, so "ab  " is written as ab.
        std::string_view text = nameText(characterValues.at(slot));
        while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
        line += quoteCsvField(text);
      } else if (values.at(slot) != kMissingValue) {
        line += formatCsvNumber(values.at(slot), fourByte);
      }
    }
    // A lone empty cell would be an empty line, which readers skip.
    if (line.empty() && directory.variableCount == 1) line = "\"\"";
    line.push_back('\n');
    out.write(line);
  }
  out.flush();
  return true;
}

}  // namespace pellucida
