#include "statistical_files/statistical_file_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "datafile/csv_conversion.h"

#if PELLUCIDA_WITH_READSTAT
#include <readstat.h>
#endif

namespace pellucida::tools {

namespace {

struct Format {
  std::string_view qualifier;
  std::string_view package;
};

constexpr Format kFormats[] = {
    {".dta", "Stata"}, {".sav", "SPSS"}, {".zsav", "SPSS"}, {".por", "SPSS"}, {".sas7bdat", "SAS"}, {".xpt", "SAS"},
};

std::string inSmallLetters(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string_view qualifierOf(std::string_view path) {
  const std::string lower = inSmallLetters(path);
  for (const Format& format : kFormats) {
    if (lower.ends_with(format.qualifier)) return format.qualifier;
  }
  return {};
}

#if PELLUCIDA_WITH_READSTAT

struct MissingRange {
  double low = 0.0;
  double high = 0.0;
};

// What the handlers gather while ReadStat walks the file.
struct Gathered {
  SourceTable* table = nullptr;
  // The longest name of a label set that may be read (0: to its end).
  std::size_t labelSetNameLength = 0;
  std::vector<std::string> labelSetOfColumn;
  std::vector<std::vector<MissingRange>> missingOfColumn;
  std::map<std::string, std::vector<ValueLabel>> labelSets;
  std::string error;
};

double numberOf(readstat_value_t value) {
  switch (readstat_value_type(value)) {
    case READSTAT_TYPE_INT8:
      return readstat_int8_value(value);
    case READSTAT_TYPE_INT16:
      return readstat_int16_value(value);
    case READSTAT_TYPE_INT32:
      return readstat_int32_value(value);
    case READSTAT_TYPE_FLOAT:
      return static_cast<double>(readstat_float_value(value));
    default:
      return readstat_double_value(value);
  }
}

// ReadStat hands a Stata file's names of label sets straight from the
// file's fields, where a name that fills its field has no terminating zero:
// such a name is read no further than its field, whose length the format
// sets as it sets the length of a variable's name (9 bytes before format
// 110, 33 before format 118, 129 since).
std::size_t stataLabelSetFieldLength(const std::string& path) {
  std::array<char, 64> head{};
  std::size_t count = 0;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    count = std::fread(head.data(), 1, head.size(), file);
    std::fclose(file);
  }
  const std::string_view text(head.data(), count);
  int format = count > 0 ? static_cast<unsigned char>(head[0]) : 0;
  // From format 117 on the file begins with tags, the format a number in text.
  constexpr std::string_view kRelease = "<release>";
  if (text.starts_with("<stata_dta>") && text.find(kRelease) != std::string_view::npos) {
    format = std::atoi(std::string(text.substr(text.find(kRelease) + kRelease.size(), 3)).c_str());
  }
  if (format < 110) return 9;
  return format < 118 ? 33 : 129;
}

std::string labelSetName(const Gathered& gathered, const char* name) {
  if (name == nullptr) return "";
  if (gathered.labelSetNameLength == 0) return name;
  return std::string(name, std::find(name, name + gathered.labelSetNameLength, '\0'));
}

int onVariable(int index, readstat_variable_t* variable, const char* labelSet, void* context) {
  Gathered& gathered = *static_cast<Gathered*>(context);
  TableColumn column;
  // A variable without a name has none (ReadStat gives no text at all); the
  // converter asks for one, as for a CSV column without a name.
  const char* name = readstat_variable_get_name(variable);
  column.name = name != nullptr ? name : "";
  column.place = index + 1;
  column.strings = readstat_variable_get_type_class(variable) == READSTAT_TYPE_CLASS_STRING;
  gathered.table->columns.push_back(std::move(column));
  gathered.labelSetOfColumn.push_back(labelSetName(gathered, labelSet));
  std::vector<MissingRange> missing;
  for (int i = 0; i < readstat_variable_get_missing_ranges_count(variable); ++i) {
    const readstat_value_t low = readstat_variable_get_missing_range_lo(variable, i);
    const readstat_value_t high = readstat_variable_get_missing_range_hi(variable, i);
    if (readstat_value_type_class(low) == READSTAT_TYPE_CLASS_NUMERIC) missing.push_back({numberOf(low), numberOf(high)});
  }
  gathered.missingOfColumn.push_back(std::move(missing));
  return READSTAT_HANDLER_OK;
}

int onValue(int record, readstat_variable_t* variable, readstat_value_t value, void* context) {
  Gathered& gathered = *static_cast<Gathered*>(context);
  SourceTable& table = *gathered.table;
  const auto column = static_cast<std::size_t>(readstat_variable_get_index(variable));
  const auto row = static_cast<std::size_t>(record);
  if (record < 0 || column >= table.columns.size()) {
    gathered.error = "a value outside the variables and records of the file";
    return READSTAT_HANDLER_ABORT;
  }
  while (table.rowCount() <= row) table.addRow(static_cast<int>(table.rowCount()) + 1);
  // A missing value is what a new row holds already.
  if (readstat_value_type_class(value) == READSTAT_TYPE_CLASS_STRING) {
    const char* text = readstat_string_value(value);
    if (text != nullptr && *text != '\0') table.setText(row, column, text);
  } else if (!readstat_value_is_missing(value, variable)) {
    const double number = numberOf(value);
    // A NaN that the file does not call missing is missing all the same.
    if (number == number) table.setNumber(row, column, number);
  }
  return READSTAT_HANDLER_OK;
}

int onValueLabel(const char* labelSet, readstat_value_t value, const char* label, void* context) {
  Gathered& gathered = *static_cast<Gathered*>(context);
  if (readstat_value_type_class(value) != READSTAT_TYPE_CLASS_NUMERIC) return READSTAT_HANDLER_OK;
  if (readstat_value_is_system_missing(value) || readstat_value_is_tagged_missing(value)) return READSTAT_HANDLER_OK;
  gathered.labelSets[labelSetName(gathered, labelSet)].push_back({numberOf(value), label != nullptr ? label : ""});
  return READSTAT_HANDLER_OK;
}

void onError(const char* message, void* context) {
  Gathered& gathered = *static_cast<Gathered*>(context);
  if (gathered.error.empty() && message != nullptr) {
    gathered.error = message;
    while (!gathered.error.empty() && (gathered.error.back() == '\n' || gathered.error.back() == ' ')) {
      gathered.error.pop_back();
    }
  }
}

// Labels of values that count as missing describe nothing the file keeps.
void attachLabels(Gathered& gathered) {
  SourceTable& table = *gathered.table;
  for (std::size_t j = 0; j < table.columns.size(); ++j) {
    // A variable without labels has no name of a label set.
    if (gathered.labelSetOfColumn[j].empty()) continue;
    const auto set = gathered.labelSets.find(gathered.labelSetOfColumn[j]);
    if (table.columns[j].strings || set == gathered.labelSets.end()) continue;
    for (const ValueLabel& label : set->second) {
      const std::vector<MissingRange>& missing = gathered.missingOfColumn[j];
      const bool isMissing = std::any_of(missing.begin(), missing.end(), [&](const MissingRange& range) {
        return range.low <= label.value && label.value <= range.high;
      });
      if (!isMissing) table.columns[j].valueLabels.push_back(label);
    }
  }
}

#endif

}  // namespace

std::string_view statisticalPackageOf(std::string_view path) {
  const std::string_view qualifier = qualifierOf(path);
  for (const Format& format : kFormats) {
    if (format.qualifier == qualifier) return format.package;
  }
  return {};
}

#if PELLUCIDA_WITH_READSTAT

bool readsStatisticalFiles() { return true; }

bool readStatisticalFile(const std::string& path, SourceTable& table, std::string& reason) {
  table = SourceTable();
  Gathered gathered;
  gathered.table = &table;
  readstat_parser_t* parser = readstat_parser_init();
  if (parser == nullptr) {
    reason = "out of memory";
    return false;
  }
  readstat_set_variable_handler(parser, onVariable);
  readstat_set_value_handler(parser, onValue);
  readstat_set_value_label_handler(parser, onValueLabel);
  readstat_set_error_handler(parser, onError);
  readstat_error_t status = READSTAT_OK;
  const std::string_view qualifier = qualifierOf(path);
  if (qualifier == ".dta") {
    gathered.labelSetNameLength = stataLabelSetFieldLength(path);
    status = readstat_parse_dta(parser, path.c_str(), &gathered);
  } else if (qualifier == ".sav" || qualifier == ".zsav") {
    status = readstat_parse_sav(parser, path.c_str(), &gathered);
  } else if (qualifier == ".por") {
    status = readstat_parse_por(parser, path.c_str(), &gathered);
  } else if (qualifier == ".sas7bdat") {
    status = readstat_parse_sas7bdat(parser, path.c_str(), &gathered);
  } else {
    status = readstat_parse_xport(parser, path.c_str(), &gathered);
  }
  readstat_parser_free(parser);
  if (status != READSTAT_OK) {
    reason = gathered.error.empty() ? readstat_error_message(status) : gathered.error;
    return false;
  }
  attachLabels(gathered);
  return true;
}

#else

bool readsStatisticalFiles() { return false; }

bool readStatisticalFile(const std::string&, SourceTable& table, std::string& reason) {
  table = SourceTable();
  reason = "this converter was built without ReadStat";
  return false;
}

#endif

}  // namespace pellucida::tools
