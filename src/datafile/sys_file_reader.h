// Reading MYSTAT/SYSTAT .SYS data files: the header, an optional comment
// block, the variable names, then one record per case.
#pragma once

#include <cstdint>
#include <span>

#include "datafile/record_file.h"
#include "datafile/variable_directory.h"

namespace pellucida {

// Rewinds the file and reads the header and the names into `directory`.
// On success the next record is the first case.
bool readSysHeader(UnformattedRecordFile& file, VariableDirectory& directory);

// What reading a case found.
struct CaseReading {
  enum class Result { Delivered, EndOfData, Damaged };
  Result result = Result::EndOfData;
  // Values of the case that were not numbers (NaN or infinite): they are
  // delivered as missing.
  std::int32_t notNumbers = 0;
};

// Reads the next case. When it is delivered, values[j-1] holds variable j
// when it is numeric and characterValues[j-1] when it is a character
// variable. At the end of the data no case is delivered, and neither is it
// at a record that cannot be read, where the file is damaged
// (UnformattedRecordFile::damaged). A `values` shorter than variableCount
// reads no case.
CaseReading readSysCase(UnformattedRecordFile& file, const VariableDirectory& directory, std::span<double> values,
                        CharacterValues& characterValues);

// The same, true when a case was delivered.
bool readSysRecord(UnformattedRecordFile& file, const VariableDirectory& directory, std::span<double> values,
                   CharacterValues& characterValues);

}  // namespace pellucida
