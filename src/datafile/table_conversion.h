// The road from a table of named columns, as read from a CSV file or from a
// statistical package's data file, to a .SYS data file: the user's choices
// of names, the coding of texts, the grouping of matched sets, and every
// problem met on the way, each with its place and a hint of the fix.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

enum class CellKind : std::uint8_t { Number, Missing, Text };

// One value as the source holds it. `text` is the value as text in every
// kind: the cell as written in a CSV file, a string value, or a number of a
// statistical file written out (empty when missing).
struct TableCell {
  CellKind kind = CellKind::Missing;
  double number = 0.0;
  std::string text;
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

struct TableRow {
  int line = 0;  // its line in a CSV file, or its record number
  std::vector<TableCell> cells;  // one per column
};

struct SourceTable {
  int namesLine = 0;  // the line of the names (0 when the source has no lines)
  std::vector<TableColumn> columns;
  std::vector<TableRow> rows;
};

struct Rename {
  std::string from;  // as in the source
  std::string to;
};

struct ConversionOptions {
  bool fourByte = false;  // 4-byte values (precision 1) instead of 8-byte (precision 2)
  std::vector<std::string> comments;
  std::vector<Rename> renames;
  bool shorten = false;   // long, illegal or repeated names become legal unique ones
  bool codeText = false;  // texts become numeric codes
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
