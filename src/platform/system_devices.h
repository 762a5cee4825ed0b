// The real devices: the keyboard and screen of the process, the system
// clock, the file system and the print spooler. One header for every
// system; each system has its own implementation file.
#pragma once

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

// Files named as the user types them. Relative names are taken below
// `root`; names are found whatever the case of their letters.
class SystemFileSystem final : public FileSystem {
 public:
  explicit SystemFileSystem(std::string root = ".") : root_(std::move(root)) {}
  std::unique_ptr<ByteSource> openForReading(std::string_view name) override;
  FileExists exists(std::string_view name) override;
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
};

// The process's standard input and output as the keyboard and the screen
// (every byte passed as it is, whatever the system), the system clock, and
// the files of the current folder.
SystemDevices makeSystemDevices();

}  // namespace pellucida
