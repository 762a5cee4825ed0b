// What the tools that read results files share: reading the file, and the
// form of their messages.
#pragma once

#include <string>
#include <string_view>

#include "results/results_reader.h"
#include "platform/byte_io.h"
#include "tool_files.h"

namespace pellucida::tools {

// Reads the results of `path`; on failure writes the reason, with the line
// where the reading stopped, and returns false.
inline bool readResults(std::string_view program, const std::string& path, ResultsFile& results) {
  std::string contents;
  std::string reason;
  if (!readWholeFile(path, contents, reason)) {
    writeError(program, "cannot read " + path + ": " + reason);
    return false;
  }
  MemoryByteSource source(contents);
  ResultsReadError error;
  if (!readResultsFile(source, results, error)) {
    writeError(program, path + ", line " + std::to_string(error.line) + ": " + error.message);
    return false;
  }
  return true;
}

}  // namespace pellucida::tools
