// Small .SYS files built in memory for tests.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "datafile/variable_directory.h"

namespace pellucida::testing {

// A name as typed (AGE, X(2), NAME$) in the 12-column layout of the directory.
VariableName layoutName(const std::string& typed);

// The bytes of a .SYS file with these variables and cases (numeric values
// only; character variables stay blank).
std::string sysFile(const std::vector<std::string>& names, const std::vector<std::vector<double>>& cases,
                    int fileType = 1, int precision = 2);

// The same for `count` cases made one at a time: `fill` writes case k's
// values (k from 0) into its span, one value per name.
std::string sysFile(const std::vector<std::string>& names, std::size_t count,
                    const std::function<void(std::size_t, std::span<double>)>& fill, int fileType = 1,
                    int precision = 2);

// The comment lines of a .SYS file, without the blanks that pad them; none
// when the file has no comment block.
std::vector<std::string> sysCommentLines(const std::string& bytes);

}  // namespace pellucida::testing
