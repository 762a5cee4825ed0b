#include "datafile/csv_conversion.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

#include "datafile/sys_file_reader.h"
#include "datafile/sys_file_writer.h"
#include "datafile/sys_layout.h"
#include "program_limits.h"

namespace pellucida {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool parseCsv(std::string_view text, std::vector<CsvRow>& rows, std::vector<ConversionError>& problems) {
  rows.clear();
  const std::size_t problemsBefore = problems.size();
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  const std::size_t n = text.size();
  std::size_t i = 0;
  int line = 1;
  // Consumes one line end (LF, CR LF or a lone CR) at i.
  const auto endLine = [&] {
    if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
    ++i;
    ++line;
  };
  const auto fault = [&](CsvField& field, std::string message, std::string hint) {
    if (!field.malformed) problems.push_back({field.line, field.column, std::move(message), std::move(hint)});
    field.malformed = true;
  };

  while (i < n) {
    if (isLineEnd(text[i])) {
      endLine();
      continue;
    }
    CsvRow row;
    row.line = line;
    for (;;) {
      CsvField field;
      field.line = line;
      field.column = static_cast<int>(row.fields.size()) + 1;
      if (i < n && text[i] == '"') {
        ++i;
        for (;;) {
          if (i >= n) {
            // Everything after the opening quote went into this field.
            fault(field, "the quoted field has no closing quote", "end the quoted text with a double quote");
            row.fields.push_back(std::move(field));
            rows.push_back(std::move(row));
            return false;
          }
          const char c = text[i];
          if (c == '"') {
            if (i + 1 < n && text[i + 1] == '"') {
              field.text.push_back('"');
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          if (c == '\n' || (c == '\r' && !(i + 1 < n && text[i + 1] == '\n'))) ++line;
          field.text.push_back(c);
          ++i;
        }
        if (i < n && text[i] != ',' && !isLineEnd(text[i])) {
          fault(field, "unexpected text after the closing quote",
                "a quote inside a quoted field is written twice, \"\"; a comma must follow the closing quote");
          while (i < n && text[i] != ',' && !isLineEnd(text[i])) field.text.push_back(text[i++]);
        }
      } else {
        while (i < n && text[i] != ',' && !isLineEnd(text[i])) {
          if (text[i] == '"') {
            fault(field, "a quote inside a field that does not begin with one",
                  "put the whole field in double quotes and write the quote twice, \"\"");
          }
          field.text.push_back(text[i]);
          ++i;
        }
      }
      row.fields.push_back(std::move(field));
      if (i < n && text[i] == ',') {
        ++i;
        continue;
      }
      if (i < n) endLine();
      break;
    }
    rows.push_back(std::move(row));
  }
  return problems.size() == problemsBefore;
}

std::optional<double> parseCsvNumber(std::string_view cell) {
  cell = trimBlanks(cell);
  if (cell.starts_with('+')) {
    cell.remove_prefix(1);
    if (cell.starts_with('-')) return std::nullopt;
  }
  if (cell.empty()) return std::nullopt;
  double value = 0.0;
  const auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
  if (ec != std::errc() || end != cell.data() + cell.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

bool isMissingCell(std::string_view cell) {
  cell = trimBlanks(cell);
  return cell.empty() || cell == "NA" || cell == ".";
}

std::string formatCsvNumber(double value, bool fourByte) {
  std::array<char, 64> buffer{};
  const auto result = fourByte ? std::to_chars(buffer.data(), buffer.data() + buffer.size(), static_cast<float>(value))
                               : std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), result.ptr);
}

std::string quoteCsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

void readCsvTable(std::string_view csv, SourceTable& table, ConversionReport& report) {
  table = SourceTable();
  std::vector<CsvRow> rows;
  parseCsv(csv, rows, report.problems);
  if (rows.empty()) {
    report.problems.push_back({1, 0, "there is no header row of variable names",
                               "the first row names the variables, separated by commas"});
    return;
  }
  const CsvRow& header = rows.front();
  table.namesLine = header.line;
  const std::size_t fieldCount = header.fields.size();
  // R's write.csv writes the row names in a first column whose name is empty.
  const std::size_t first = fieldCount > 1 && trimBlanks(header.fields.front().text).empty() ? 1 : 0;
  if (first == 1) {
    report.notes.push_back("column 1 has no name: it holds R's row names and is left out");
  }
  for (std::size_t f = first; f < fieldCount; ++f) {
    TableColumn column;
    column.name = header.fields[f].text;
    column.place = header.fields[f].column;
    table.columns.push_back(std::move(column));
  }
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const CsvRow& row = rows[r];
    if (row.fields.size() != fieldCount) {
      report.problems.push_back(
          {row.line, static_cast<int>(std::min(row.fields.size(), fieldCount)) + 1,
           "the row has " + std::to_string(row.fields.size()) + " values; the header names " +
               std::to_string(fieldCount) + " variables",
           "every row has one value for each name of the first row; a text with a comma needs double quotes"});
      continue;
    }
    TableRow tableRow;
    tableRow.line = row.line;
    for (std::size_t f = first; f < fieldCount; ++f) {
      const CsvField& field = row.fields[f];
      TableCell cell;
      cell.text = field.text;
      // A malformed field has its problem already; it adds no other.
      if (field.malformed || isMissingCell(field.text)) {
        cell.kind = CellKind::Missing;
      } else if (const std::optional<double> value = parseCsvNumber(field.text)) {
        cell.kind = CellKind::Number;
        cell.number = *value;
      } else {
        cell.kind = CellKind::Text;
      }
      tableRow.cells.push_back(std::move(cell));
    }
    table.rows.push_back(std::move(tableRow));
  }
}

bool convertCsvToSys(std::string_view csv, const ConversionOptions& options, ByteSink& out, ConversionReport& report) {
  SourceTable table;
  readCsvTable(csv, table, report);
  if (table.columns.empty()) return false;
  return convertTableToSys(table, options, out, report);
}

bool convertSysToCsv(UnformattedRecordFile& file, ByteSink& out, std::string& error) {
  VariableDirectory directory;
  if (!readSysHeader(file, directory)) {
    error = "the file is not a readable .SYS data file";
    return false;
  }
  const bool fourByte = !hasEightByteValues(directory.precision);
  std::string line;
  for (int j = 1; j <= directory.variableCount; ++j) {
    if (j > 1) line.push_back(',');
    line += quoteCsvField(plainVariableName(directory.name(j)));
  }
  line.push_back('\n');
  out.write(line);

  std::array<double, kMaxVariables> values{};
  CharacterValues characterValues{};
  while (readSysRecord(file, directory, values, characterValues)) {
    line.clear();
    for (int j = 1; j <= directory.variableCount; ++j) {
      if (j > 1) line.push_back(',');
      const auto slot = static_cast<std::size_t>(j - 1);
      if (directory.isCharacter(j)) {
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
