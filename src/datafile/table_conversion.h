// The road from a table of named columns, as read from a CSV file or from a
// statistical package's data file, to a .SYS data file: the user's choices
// of names, the coding of texts, the grouping of matched sets, and every
// problem met on the way, each with its place and a hint of the fix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "datafile/cell_text.h"
#include "platform/byte_io.h"

namespace pellucida {

// A problem of the input or of the options, with its place. Line 0 means
// the problem is not in the rows of the input (an option, or the variables
// of a file that has no header line); column 0 means the whole line.
struct ConversionError {
  int line = 0;
  int column = 0;
  std::string message;
  std::string hint;  // how to mend it; may be empty
};

// A label that a statistical file attaches to a numeric value.
struct ValueLabel {
  double value = 0.0;
  std::string label;
};

struct TableColumn {
  std::string name;  // as in the source
  int place = 0;     // its column in the source, from 1
  // A string variable of a statistical file: its values are texts, even
  // those that look like numbers.
  bool strings = false;
  std::vector<ValueLabel> valueLabels;
};

// The values of a table of named columns. They are kept a column at a time,
// each value as a double and a byte of its kind, so that a table takes
// little more memory than the numbers of its .SYS file: a text is kept
// once however often it recurs, and the spelling of a number is asked of
// the source only when a message or a column of texts needs it. The
// columns are all given before the first row. Moved, never copied.
class SourceTable {
 public:
  int namesLine = 0;  // the line of the names (0 when the source has no lines)
  std::vector<TableColumn> columns;
  // A CSV file's first column without a name, R's row names, was left out:
  // the file is R's write.csv, which keeps a factor's texts but not the
  // order of its levels.
  bool rowNamesLeftOut = false;

  // How the source wrote the value at (row, column) when it is not a text:
  // a CSV file's cell as written. Without it, a number is written out as
  // the shortest text that reads back as it, and other values are empty.
  using Spelling = std::function<std::string(std::size_t row, std::size_t column)>;

  SourceTable() = default;
  SourceTable(SourceTable&&) = default;
  SourceTable& operator=(SourceTable&&) = default;
  SourceTable(const SourceTable&) = delete;
  SourceTable& operator=(const SourceTable&) = delete;

  void setSpelling(Spelling spelling) { spelling_ = std::move(spelling); }
  // Room for this many rows, taken at once rather than grown.
  void reserveRows(std::size_t rows);
  // A row of missing values, with its line in a CSV file or its record
  // number; returns its index.
  std::size_t addRow(int line);
  void setNumber(std::size_t row, std::size_t column, double value);
  void setText(std::size_t row, std::size_t column, std::string_view text);
  // `tooLarge`: beyond the largest double; otherwise too close to zero.
  void setOutOfRange(std::size_t row, std::size_t column, bool tooLarge);

  std::size_t rowCount() const { return lines_.size(); }
  int lineOf(std::size_t row) const { return lines_[row]; }
  CellKind kind(std::size_t row, std::size_t column) const { return columns_[column].kinds[row]; }
  // The value of a number; infinity or 0 for an out-of-range value.
  double number(std::size_t row, std::size_t column) const { return columns_[column].numbers[row]; }
  // A text's number: equal texts have equal numbers, in every column.
  std::size_t textNumber(std::size_t row, std::size_t column) const {
    return static_cast<std::size_t>(columns_[column].numbers[row]);
  }
  const std::string& textOf(std::size_t textNumber) const { return *texts_[textNumber]; }
  std::size_t textCount() const { return texts_.size(); }
  // The value as text in every kind: a text, a number as the source wrote
  // it, a missing value as written (empty when the source has no spelling).
  std::string text(std::size_t row, std::size_t column) const;

 private:
  struct ColumnValues {
    std::vector<double> numbers;  // a text's number for a text
    std::vector<CellKind> kinds;
  };
  std::vector<ColumnValues> columns_;
  std::vector<int> lines_;
  // Looked up by a view, without making a string of it.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  // Each distinct text once; texts_ points at the keys, which stay where
  // they are as the map grows (and when it is moved).
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> textNumbers_;
  std::vector<const std::string*> texts_;
  Spelling spelling_;
};

struct Rename {
  std::string from;  // as in the source
  std::string to;
};

// The order of a column's levels (--levels NAME=LEVEL,LEVEL,...): the
// column's values take the codes 1, 2, ... in this order. A level that reads
// as a number stands for the numbers of that value, any other for the texts
// written exactly so.
struct ColumnLevels {
  std::string column;  // as in the source
  std::vector<std::string> levels;
};

struct ConversionOptions {
  bool fourByte = false;  // 4-byte values (precision 1) instead of 8-byte (precision 2)
  // The separator of a CSV file's fields; 0: a comma, or a semicolon when
  // the first row has semicolons and no commas.
  char separator = 0;
  std::vector<std::string> comments;
  std::vector<Rename> renames;
  bool shorten = false;   // long, illegal or repeated names become legal unique ones
  bool codeText = false;  // texts become numeric codes, in the sorted order of the texts
  std::vector<ColumnLevels> levels;  // columns coded in a given order, with or without codeText
  // Matched sets: the column that identifies them (empty: the rows keep
  // their order), the column of case status and the value of the cases.
  std::string matchedSet;
  std::string caseVariable;
  std::string caseValue = "1";
};

// A name of the .SYS file that is not simply the source's name in capitals.
struct NameChange {
  std::string from;
  std::string to;
};

struct ConversionReport {
  std::vector<ConversionError> problems;  // in the order of their places
  std::vector<std::string> notes;
  // Values that are taken otherwise than the user may think, with their
  // places: a number equal to the missing-value code becomes missing.
  std::vector<ConversionError> warnings;
  std::vector<NameChange> nameChanges;
  // One line per coded or labelled variable, "EDUC: 1 = 0-5yrs, 2 = ...";
  // written into the comment lines of the file when it can hold them.
  std::vector<std::string> legend;
};

// Converts the table to the bytes of a .SYS file (file type 1), written to
// `out` only when no problem remains; false when any does.
bool convertTableToSys(const SourceTable& table, const ConversionOptions& options, ByteSink& out,
                       ConversionReport& report);

// The column that an option names: the one of exactly that name, else the
// only one whose name differs in the case of its letters; -1 when none.
int findColumn(const SourceTable& table, const std::string& name);

}  // namespace pellucida
