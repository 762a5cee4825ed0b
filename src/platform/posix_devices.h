// The real devices: the terminal or the pipes of the process, the system
// clock, the file system below a folder, and the print spooler.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace pellucida {

class StdioConsole final : public Console {
 public:
  StdioConsole(std::FILE* input, std::FILE* output) : input_(input), output_(output) {}
  std::optional<std::string> readLine() override;
  bool inputClosed() const override { return closed_; }
  void write(std::string_view bytes) override;
  void flush() override;

 private:
  std::FILE* input_;
  std::FILE* output_;
  bool closed_ = false;
};

class SystemClock final : public Clock {
 public:
  ClockReading now() override;
};

// The system's monotonic clock.
class MonotonicClock final : public ElapsedClock {
 public:
  double seconds() override;
};

// The process's standard error, written at once.
class StandardError final : public ErrorStream {
 public:
  void write(std::string_view bytes) override;
  bool isTerminal() const override;
};

// The machine's physical memory in bytes; 0 when the system does not say.
std::uint64_t physicalMemoryBytes();

// File names are resolved below `root`: the exact name if it exists, else
// the one entry of each folder that matches it ignoring case.
class PosixFileSystem final : public FileSystem {
 public:
  explicit PosixFileSystem(std::string root = ".") : root_(std::move(root)) {}
  std::unique_ptr<ByteSource> openForReading(std::string_view name) override;
  FileExists exists(std::string_view name) override;
  std::unique_ptr<ByteSink> openForWriting(std::string_view name) override;
  std::unique_ptr<ByteSink> openPrinter() override;

  // The path of an existing file matching `name`, or nothing.
  std::optional<std::string> resolve(std::string_view name) const;

 private:
  std::string root_;
};

}  // namespace pellucida
