// Reading MYSTAT/SYSTAT .SYS data files: the header, an optional comment
// block, the variable names, then one record per case.
#pragma once

#include <span>

#include "datafile/record_file.h"
#include "datafile/variable_directory.h"

namespace pellucida {

// Rewinds the file and reads the header and the names into `directory`.
// On success the next record is the first case.
bool readSysHeader(UnformattedRecordFile& file, VariableDirectory& directory);

// Reads the next case. On success values[j-1] holds variable j when it is
// numeric and characterValues[j-1] when it is a character variable.
// A `values` shorter than variableCount reads no case.
// False at the end of the data or at a record that cannot be read.
bool readSysRecord(UnformattedRecordFile& file, const VariableDirectory& directory, std::span<double> values,
                   CharacterValues& characterValues);

}  // namespace pellucida
