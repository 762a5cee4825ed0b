// Conversion between comma-separated text and .SYS data files, shared by
// the csv2sys and sys2csv tools and testable without them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  std::vector<CsvField> fields;
};

// Splits CSV text into rows: fields separated by commas, lines ended by LF
// or CR LF; a field in double quotes may hold commas, line ends and doubled
// quotes. Empty lines are skipped; a byte-order mark at the start is ignored.
// Wrong quoting is a problem, and the reading goes on after it; false when
// there was any.
bool parseCsv(std::string_view text, std::vector<CsvRow>& rows, std::vector<ConversionError>& problems);

// A number as a CSV cell holds it (surrounding blanks allowed); nothing when
// the cell is not a finite decimal number.
std::optional<double> parseCsvNumber(std::string_view cell);

// Whether a cell stands for a missing value: empty, NA or '.'.
bool isMissingCell(std::string_view cell);

// The shortest text that reads back as the same value: as a double, or as
// a float when the file stores 4-byte values.
std::string formatCsvNumber(double value, bool fourByte);

// The field as CSV writes it: in double quotes when it holds a comma, a
// quote or a line end.
std::string quoteCsvField(std::string_view text);

// The table of a CSV file: the first row names the columns, every further
// row with as many fields is one row of the table. R's row names (a first
// column without a name) are left out, with a note. Rows of another length
// are problems and are left out of the table. Every cell is a number, a
// missing value or a text.
void readCsvTable(std::string_view csv, SourceTable& table, ConversionReport& report);

// Converts the whole CSV text to the bytes of a .SYS file (file type 1),
// written to `out` only when the input has no problem; false with every
// problem in the report otherwise.
bool convertCsvToSys(std::string_view csv, const ConversionOptions& options, ByteSink& out, ConversionReport& report);

// Writes the header row and one row per case of the data file. Cases end
// where the reader's cases end. False, with a message, when the head of the
// file cannot be read.
bool convertSysToCsv(UnformattedRecordFile& file, ByteSink& out, std::string& error);

}  // namespace pellucida
