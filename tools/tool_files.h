// File access of the conversion tools, which run outside the program and
// use the C library directly.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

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
  std::string temporary = path + ".XXXXXX";
  const int descriptor = ::mkstemp(temporary.data());
  if (descriptor < 0) {
    reason = std::strerror(errno);
    return false;
  }
  // mkstemp creates the file for its owner only; give it the permissions a
  // newly created file would have.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(descriptor, 0666 & ~mask);
  std::FILE* file = ::fdopen(descriptor, "wb");
  if (file == nullptr) {
    reason = std::strerror(errno);
    ::close(descriptor);
    std::remove(temporary.c_str());
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const int savedErrno = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    reason = std::strerror(written ? errno : savedErrno);
    std::remove(temporary.c_str());
    return false;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    reason = std::strerror(errno);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace pellucida::tools
