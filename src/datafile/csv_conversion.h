// Conversion between comma-separated text and .SYS data files, shared by
// the csv2sys and sys2csv tools and testable without them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/cell_text.h"
#include "datafile/record_file.h"
#include "datafile/table_conversion.h"
#include "datafile/variable_directory.h"
#include "datafile/variable_name.h"
#include "platform/byte_io.h"

namespace pellucida {

// One field of a CSV file with the place where it starts (both from 1).
struct CsvField {
  std::string text;
  int line = 0;
  int column = 0;
  bool malformed = false;  // its quotes were wrong; a problem says so
};

struct CsvRow {
  int line = 0;
  std::size_t start = 0;  // where it begins in the text
  std::vector<CsvField> fields;
};

// Reads CSV text a row at a time: fields separated by the separator (a
// comma in CSV proper), lines ended by LF or CR LF; a field in double
// quotes may hold separators, line ends and doubled quotes. Empty lines are
// skipped; a byte-order mark at the start is ignored. Wrong quoting is a
// problem, and the reading goes on after it; a quote that is never closed
// takes the rest of the text into its field.
class CsvReader {
 public:
  CsvReader(std::string_view text, char separator);
  // From the start of a row that an earlier reading found.
  CsvReader(std::string_view text, char separator, std::size_t start, int line);
  // The next row into `row` (whose fields are reused), its problems into
  // `problems`; false at the end of the text.
  bool next(CsvRow& row, std::vector<ConversionError>& problems);

 private:
  void endLine();

  std::string_view text_;
  char separator_;
  std::size_t at_ = 0;
  int line_ = 1;
  bool ended_ = false;
};

// The whole text split into rows, separated by commas unless told
// otherwise; false when there was any problem.
bool parseCsv(std::string_view text, std::vector<CsvRow>& rows, std::vector<ConversionError>& problems,
              char separator = ',');

// The separator of a CSV file's fields: a semicolon when its first row has
// semicolons and no commas, as spreadsheets write in countries whose
// decimal point is a comma; otherwise a comma.
char csvSeparatorOf(std::string_view text);

// The field as CSV writes it: in double quotes when it holds a comma, a
// quote or a line end.
std::string quoteCsvField(std::string_view text);

// The table of a CSV file: the first row names the columns, every further
// row with as many fields is one row of the table. R's row names (a first
// column without a name) are left out, with a note. Rows of another length
// are problems and are left out of the table. Every cell is a number, a
// missing value, a text or a number out of range. The fields are separated
// by `separator`, or when it is 0 by the separator csvSeparatorOf finds (a
// note says when that is a semicolon); with semicolons, a comma in a number
// is its decimal point. The table refers to the text, which must outlive it.
void readCsvTable(std::string_view csv, SourceTable& table, ConversionReport& report, char separator = 0);

// Converts the whole CSV text to the bytes of a .SYS file (file type 1),
// written to `out` only when the input has no problem; false with every
// problem in the report otherwise.
bool convertCsvToSys(std::string_view csv, const ConversionOptions& options, ByteSink& out, ConversionReport& report);

// Writes the header row and one row per case of the data file; a value
// that is not a number (NaN or infinite) is missing, an empty cell, and a
// note in `notes` counts them. False, with a message and nothing written,
// when the head of the file cannot be read or the file is damaged: cut
// short, or a case record that cannot be read.
bool convertSysToCsv(UnformattedRecordFile& file, ByteSink& out, std::string& error,
                     std::vector<std::string>* notes = nullptr);

}  // namespace pellucida
