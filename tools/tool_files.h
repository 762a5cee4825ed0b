// File access of the conversion tools, which run outside the program and
// use the C library directly. Every write is checked: a tool whose output
// did not reach its place says why and ends with a failure.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/byte_io.h"
#include "platform/character_class.h"
#include "platform/file_replacement.h"

namespace pellucida::tools {

// Text for the standard error; when that fails there is nowhere left to
// say so.
inline void writeErrorText(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// A message names files, options and what the input holds, any of which
// may hold bytes that a terminal takes as commands: each is shown as '?'.
inline void writeError(std::string_view program, std::string_view message) {
  writeErrorText(std::string(program) + ": " + withControlsShown(message) + "\n");
}

// The hint of the message before it, on a line of its own.
inline void writeHint(std::string_view hint) { writeErrorText("  hint: " + withControlsShown(hint) + "\n"); }

inline std::string systemReason(int error) { return std::strerror(error != 0 ? error : EIO); }

// The standard output as a sink that keeps its first failure.
class StandardOutput final : public ByteSink {
 public:
  void write(std::string_view bytes) override {
    if (error_ != 0 || bytes.empty()) return;
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) error_ = errno != 0 ? errno : EIO;
  }
  void flush() override {
    if (error_ != 0) return;
    errno = 0;
    if (std::fflush(stdout) != 0) error_ = errno != 0 ? errno : EIO;
  }
  bool failed() const override { return error_ != 0; }
  // True when everything written reached the standard output; otherwise
  // false, with the reason written to the standard error.
  bool finish(std::string_view program) {
    flush();
    if (error_ == 0 && std::ferror(stdout) != 0) error_ = EIO;
    if (error_ == 0) return true;
    writeError(program, "cannot write to the standard output: " + systemReason(error_));
    return false;
  }

 private:
  int error_ = 0;
};

// Writes the text to the standard output; false, with the reason written,
// when it does not get there.
inline bool writeStandardOutput(std::string_view program, std::string_view text) {
  StandardOutput out;
  out.write(text);
  return out.finish(program);
}

// The whole file; false with a reason when it cannot be read.
inline bool readWholeFile(const std::string& path, std::string& contents, std::string& reason) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    reason = systemReason(errno);
    return false;
  }
  contents.clear();
  // Room for the whole file at once: growing a string of hundreds of
  // megabytes piece by piece would hold it twice while it moves.
  std::error_code unknown;
  const std::uintmax_t size = std::filesystem::file_size(path, unknown);
  if (!unknown) contents.reserve(static_cast<std::size_t>(size));
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) contents.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed) reason = systemReason(error);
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

// Refuses, before anything is read, an output that is the input itself
// (under any name) or that a file may not replace: a folder, a device, a
// pipe. False with the reason written.
inline bool checkOutput(std::string_view program, const std::string& input, const std::string& output) {
  std::string refusal = isSameFile(input, output) ? "it is the input file" : refusalToReplace(output);
  if (refusal.empty()) return true;
  writeError(program, "cannot write " + output + ": " + refusal);
  return false;
}

// Starts the new file that will replace `output`; false with the reason
// written.
inline bool openOutput(std::string_view program, FileReplacement& file, const std::string& output) {
  std::string reason;
  if (file.open(output, reason)) return true;
  writeError(program, "cannot write " + output + ": " + reason);
  return false;
}

// Puts the new file in place; false with the reason written, the old file
// untouched. Other names of the old file keep its old contents, and the
// user is told.
inline bool commitOutput(std::string_view program, FileReplacement& file, const std::string& output) {
  std::string reason;
  if (!file.commit(reason)) {
    writeError(program, "cannot write " + output + ": " + reason);
    return false;
  }
  const int others = file.otherNames();
  if (others == 1) {
    writeError(program, "note: " + output + " had another name (a hard link), which keeps the old contents");
  } else if (others > 1) {
    writeError(program, "note: " + output + " had " + std::to_string(others) +
                            " other names (hard links), which keep the old contents");
  }
  return true;
}

// Writes the text to the file `output` as a whole, or to the standard
// output when no file is named; false with the reason written.
inline bool writeOutput(std::string_view program, const std::string& output, std::string_view text) {
  if (output.empty()) return writeStandardOutput(program, text);
  FileReplacement file;
  if (!openOutput(program, file, output)) return false;
  file.write(text);
  return commitOutput(program, file, output);
}

}  // namespace pellucida::tools
