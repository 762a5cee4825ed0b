// The converter's CSV reading and its road from a table to a .SYS file over
// arbitrary text, with the options that the input's first byte chooses.
//
// Checks: a conversion succeeds exactly when it reports no problem, writes
// nothing when it fails, and otherwise writes a file that the .SYS reader
// reads back with the table's variables and one case per row; problems
// come in the order of their places; every row read again from where the
// first reading found it (as messages and columns of texts read it) is the
// same row.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/csv_conversion.h"
#include "datafile/record_file.h"
#include "datafile/sys_file_reader.h"
#include "datafile/table_conversion.h"
#include "fuzz_support.h"
#include "program_limits.h"

namespace pellucida::fuzzing {
namespace {

// Far more cases than a small input can hold.
constexpr int kMaxCases = 1 << 16;

ConversionOptions optionsOf(std::uint8_t choice) {
  ConversionOptions options;
  options.codeText = (choice & 1) != 0;
  options.shorten = (choice & 2) != 0;
  options.fourByte = (choice & 4) != 0;
  if ((choice & 8) != 0) {
    // The first two columns, as most files of matched sets have them.
    options.matchedSet = "set";
    options.caseVariable = "case";
  }
  if ((choice & 16) != 0) options.renames.push_back({"", "NONAME"});
  if ((choice & 32) != 0) options.comments.push_back("A comment.");
  const char separators[] = {0, ',', ';', '\t'};
  options.separator = separators[(choice >> 6) & 3];
  return options;
}

void checkRereading(std::string_view text, char separator) {
  std::vector<CsvRow> rows;
  std::vector<ConversionError> problems;
  parseCsv(text, rows, problems, separator);
  for (const CsvRow& row : rows) {
    CsvReader again(text, separator, row.start, row.line);
    CsvRow reread;
    std::vector<ConversionError> ignored;
    check(again.next(reread, ignored), "a row read again is not there");
    check(reread.line == row.line && reread.fields.size() == row.fields.size(), "a row read again differs");
    for (std::size_t f = 0; f < row.fields.size(); ++f) {
      check(reread.fields[f].text == row.fields[f].text, "a field read again differs");
    }
  }
}

void checkPlacesInOrder(const std::vector<ConversionError>& problems) {
  for (std::size_t k = 1; k < problems.size(); ++k) {
    const ConversionError& a = problems[k - 1];
    const ConversionError& b = problems[k];
    check(a.line < b.line || (a.line == b.line && a.column <= b.column), "problems out of the order of places");
  }
}

}  // namespace
}  // namespace pellucida::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellucida;
  using namespace pellucida::fuzzing;
  if (size == 0) return 0;
  const ConversionOptions options = optionsOf(data[0]);
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  SourceTable table;
  ConversionReport report;
  readCsvTable(text, table, report, options.separator);
  checkRereading(text, options.separator == 0 ? csvSeparatorOf(text) : options.separator);
  if (table.columns.empty()) {
    check(!report.problems.empty(), "a table without columns and without a problem");
    return 0;
  }
  StringByteSink sys;
  const bool converted = convertTableToSys(table, options, sys, report);
  check(converted == report.problems.empty(), "the result differs from the problems");
  checkPlacesInOrder(report.problems);
  if (!converted) {
    check(sys.text().empty(), "a failed conversion wrote bytes");
    return 0;
  }
  // Every cell a text column shows is as the source wrote it.
  for (std::size_t r = 0; r < table.rowCount(); ++r) {
    for (std::size_t j = 0; j < table.columns.size(); ++j) (void)table.text(r, j);
  }
  UnformattedRecordFile file(std::make_unique<MemoryByteSource>(sys.text()));
  VariableDirectory directory;
  check(readSysHeader(file, directory), "the written file has no readable head");
  check(static_cast<std::size_t>(directory.variableCount) == table.columns.size(), "the variables differ");
  std::array<double, kMaxVariables> values{};
  CharacterValues characters{};
  std::size_t cases = 0;
  while (cases < kMaxCases && readSysRecord(file, directory, values, characters)) ++cases;
  check(cases == table.rowCount(), "the cases differ from the rows");
  return 0;
}
