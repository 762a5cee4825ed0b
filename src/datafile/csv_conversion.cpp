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

std::string quoted(std::string_view text) {
  std::string result;
  result.reserve(text.size() + 2);
  result.push_back('"');
  result.append(text);
  result.push_back('"');
  return result;
}

ConversionError errorAt(const CsvField& field, std::string message) {
  return {field.line, field.column, std::move(message)};
}

}  // namespace

bool parseCsv(std::string_view text, std::vector<CsvRow>& rows, ConversionError& error) {
  rows.clear();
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
            error = errorAt(field, "the quoted field has no closing quote");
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
          error = errorAt(field, "unexpected text after the closing quote");
          return false;
        }
      } else {
        while (i < n && text[i] != ',' && !isLineEnd(text[i])) {
          if (text[i] == '"') {
            error = errorAt(field, "a quote inside a field that does not begin with one");
            return false;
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
  return true;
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

bool convertCsvToSys(std::string_view csv, const CsvToSysOptions& options, ByteSink& out, ConversionError& error) {
  std::vector<CsvRow> rows;
  if (!parseCsv(csv, rows, error)) return false;
  if (rows.empty()) {
    error = {1, 0, "there is no header row of variable names"};
    return false;
  }

  const CsvRow& header = rows.front();
  const int variableCount = static_cast<int>(header.fields.size());
  if (variableCount > kMaxVariables) {
    error = {header.line, kMaxVariables + 1,
             "more than " + std::to_string(kMaxVariables) + " columns; a data file holds at most " +
                 std::to_string(kMaxVariables) + " variables"};
    return false;
  }
  VariableDirectory directory;
  directory.variableCount = static_cast<std::int16_t>(variableCount);
  directory.fileType = kSysRectangularFile;
  directory.precision = options.fourByte ? kSysFourBytePrecision : kSysEightBytePrecision;
  for (int j = 1; j <= variableCount; ++j) {
    const CsvField& field = header.fields.at(static_cast<std::size_t>(j - 1));
    const std::optional<VariableName> name = layoutVariableName(field.text);
    if (!name) {
      error = errorAt(field, quoted(field.text) + " is not a legal variable name");
      return false;
    }
    for (int k = 1; k < j; ++k) {
      if (directory.name(k) == *name) {
        error = errorAt(field, quoted(plainVariableName(*name)) + " is already the name of column " + std::to_string(k));
        return false;
      }
    }
    directory.names.at(static_cast<std::size_t>(j - 1)) = *name;
  }
  countVariableKinds(directory);

  std::vector<std::string_view> comments;
  if (!options.comments.empty()) {
    if (variableCount + directory.fileType > kMaxCommentHeaderSum) {
      error = {0, 0,
               "comments need a file of at most " + std::to_string(kMaxCommentHeaderSum - directory.fileType) +
                   " variables (readers refuse the comment block of a larger one); this file has " +
                   std::to_string(variableCount)};
      return false;
    }
    for (const std::string& comment : options.comments) {
      if (comment.size() > static_cast<std::size_t>(kSysCommentLength)) {
        error = {0, 0, "comment " + quoted(comment) + " is longer than " + std::to_string(kSysCommentLength) +
                           " characters"};
        return false;
      }
      if (comment.starts_with(kSysCommentEnd)) {
        error = {0, 0,
                 "comment " + quoted(comment) + " begins with '" + kSysCommentEnd + "', which would end the comments early"};
        return false;
      }
      comments.push_back(comment);
    }
  }

  StringByteSink bytes;
  UnformattedRecordWriter writer(bytes);
  writeSysHead(writer, directory, comments);

  std::array<double, kMaxVariables> values{};
  CharacterValues characterValues{};
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const CsvRow& row = rows.at(r);
    const int fieldCount = static_cast<int>(row.fields.size());
    if (fieldCount != variableCount) {
      error = {row.line, std::min(fieldCount, variableCount) + 1,
               "the row has " + std::to_string(fieldCount) + " values; the header names " +
                   std::to_string(variableCount) + " variables"};
      return false;
    }
    for (int j = 1; j <= variableCount; ++j) {
      const CsvField& field = row.fields.at(static_cast<std::size_t>(j - 1));
      const auto slot = static_cast<std::size_t>(j - 1);
      if (directory.isCharacter(j)) {
        if (field.text.size() > static_cast<std::size_t>(kWordLength)) {
          error = errorAt(field, "the text " + quoted(field.text) + " is longer than " +
                                     std::to_string(kWordLength) + " characters");
          return false;
        }
        VariableName& text = characterValues.at(slot);
        text.fill(' ');
        field.text.copy(text.data(), field.text.size());
        continue;
      }
      if (isMissingCell(field.text)) {
        values.at(slot) = kMissingValue;
        continue;
      }
      const std::optional<double> value = parseCsvNumber(field.text);
      if (!value) {
        error = errorAt(field, quoted(field.text) + " is not a number");
        return false;
      }
      if (options.fourByte && std::fabs(*value) > static_cast<double>(std::numeric_limits<float>::max())) {
        error = errorAt(field, quoted(field.text) + " is too large for 4-byte values");
        return false;
      }
      values.at(slot) = *value;
    }
    writeSysCase(writer, directory, values, characterValues);
  }
  writer.finish();
  out.write(bytes.text());
  out.flush();
  return true;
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
