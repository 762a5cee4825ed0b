// File access of the conversion tools, which run outside the program and
// use the C library directly.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/file_replacement.h"

namespace pellucida::tools {

inline void writeError(std::string_view program, std::string_view message) {
  const std::string line = std::string(program) + ": " + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

inline void writeStream(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// The whole file; false with a reason when it cannot be read.
inline bool readWholeFile(const std::string& path, std::string& contents, std::string& reason) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    reason = std::strerror(errno);
    return false;
  }
  contents.clear();
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) contents.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) reason = "read error";
  return !failed;
}

// The whole input file of a tool; false, with the reason written, when it
// cannot be read.
inline bool readInput(std::string_view program, const std::string& path, std::string& contents) {
  std::string reason;
  if (readWholeFile(path, contents, reason)) return true;
  writeError(program, "cannot read " + path + ": " + reason);
  return false;
}

// Writes the bytes to a temporary file beside `path` and renames it to
// `path` only when everything was written, so that a failure never leaves
// a partial file under the final name.
inline bool writeFileWhole(const std::string& path, std::string_view bytes, std::string& reason) {
  return replaceFileWhole(path, bytes, reason);
}

}  // namespace pellucida::tools
