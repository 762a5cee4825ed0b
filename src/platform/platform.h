// What the program needs from the operating system, as interfaces: the
// session is given real devices by main and fakes by the tests.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/byte_io.h"
#include "platform/line_source.h"

namespace pellucida {

struct ClockReading {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
  int year = 2000;
  int month = 1;
  int day = 1;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual ClockReading now() = 0;
};

// Seconds elapsed since some fixed moment, never going back: how long a
// computation has run.
class ElapsedClock {
 public:
  virtual ~ElapsedClock() = default;
  virtual double seconds() = 0;
};

// The standard error stream, where a long computation may show that it is
// still running, and whether a person is watching it there.
class ErrorStream : public ByteSink {
 public:
  virtual bool isTerminal() const = 0;
  // Whether its lines land among the screen's: the same terminal, or the
  // same file or pipe (2>&1).
  virtual bool sharesScreen() const = 0;
};

// The keyboard and the screen.
class Console : public LineSource, public ByteSink {
 public:
  // True once the keyboard's input has ended for good (a pipe or a file read
  // to its end), as opposed to an end of input typed at a terminal.
  virtual bool inputClosed() const = 0;
};

// Whether a file of a given name exists, as the results file question asks
// it. NameRefused: no results file can have the name, which the system
// refuses or which names a folder, a device or a pipe.
enum class FileExists { Yes, No, NameRefused };

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens an existing file for reading its bytes. The exact name is tried
  // first, then the one entry of each folder that matches it ignoring case.
  virtual std::unique_ptr<ByteSource> openForReading(std::string_view name) = 0;
  virtual FileExists exists(std::string_view name) = 0;
  // The file that an existing name leads to, found as for reading, its
  // links followed; nothing when no file has the name.
  virtual std::optional<FileIdentity> identity(std::string_view /*name*/) { return std::nullopt; }
  // Opens a results file for writing; created with the name as given when
  // no file matches it. An old file of the name keeps its contents until
  // the new ones take its place (openResultsFile). Nothing when it cannot
  // be opened.
  virtual std::unique_ptr<ByteSink> openForWriting(std::string_view name) = 0;
  // The system's printer: a byte stream to the print spooler. Nothing when
  // it is not available.
  virtual std::unique_ptr<ByteSink> openPrinter() = 0;
};

}  // namespace pellucida
