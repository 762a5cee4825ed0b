// The real devices: the keyboard and screen of the process, the system
// clock, the file system and the print spooler. One header for every
// system; each system has its own implementation file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace pellucida {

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
  bool sharesScreen() const override;
  bool failed() const override { return failed_; }

 private:
  bool failed_ = false;
};

// The machine's physical memory in bytes; 0 when the system does not say.
std::uint64_t physicalMemoryBytes();

// Files named as the user types them. Relative names are taken below
// `root`; names are found whatever the case of their letters.
class SystemFileSystem final : public FileSystem {
 public:
  explicit SystemFileSystem(std::string root = ".") : root_(std::move(root)) {}
  std::unique_ptr<ByteSource> openForReading(std::string_view name) override;
  FileExists exists(std::string_view name) override;
  std::optional<FileIdentity> identity(std::string_view name) override;
  std::unique_ptr<ByteSink> openForWriting(std::string_view name) override;
  std::unique_ptr<ByteSink> openPrinter() override;

 private:
  std::string root_;
};

// Everything a session runs on, owned together.
struct SystemDevices {
  std::unique_ptr<Console> console;
  std::unique_ptr<Clock> clock;
  std::unique_ptr<FileSystem> files;
  std::unique_ptr<ElapsedClock> elapsed;
  std::unique_ptr<ErrorStream> errors;
};

// The process's standard input and output as the keyboard and the screen
// (every byte passed as it is, whatever the system), the system clock, the
// files of the current folder, the monotonic clock and the standard error.
SystemDevices makeSystemDevices();

}  // namespace pellucida
