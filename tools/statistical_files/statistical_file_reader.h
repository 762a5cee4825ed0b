// Stata, SPSS and SAS data files, read into a table for the converter
// through ReadStat. Only the converter links ReadStat; the program never
// does. Built without it, the converter knows the names of these files and
// says that they need the build that has it.
#pragma once

#include <string>
#include <string_view>

#include "datafile/table_conversion.h"

namespace pellucida::tools {

// The package whose file the name's qualifier marks ("Stata", "SPSS" or
// "SAS"), compared without regard to case; empty for any other name.
std::string_view statisticalPackageOf(std::string_view path);

// Whether this build reads those files.
bool readsStatisticalFiles();

// Reads the variables, values and value labels of the file. Numeric
// variables give numbers, with every kind of missing value as missing;
// string variables give texts, an empty one missing. The line of each row
// is its record number. False with a reason when the file cannot be read.
bool readStatisticalFile(const std::string& path, SourceTable& table, std::string& reason);

}  // namespace pellucida::tools
