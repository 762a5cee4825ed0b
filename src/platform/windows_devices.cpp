// The devices of Windows: the standard handles, the local time, files by
// the system's own rules (blind to case, drive letters, \ and / alike),
// and the default printer through the print spooler.
//
// Every byte goes through the handles themselves, never through the C
// library's streams: a stream in text mode would turn each LF into CR LF,
// and the CR LF that ends every line of the program into CR CR LF.
#include <windows.h>
#include <winspool.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_replacement.h"
#include "platform/system_devices.h"
#include "platform/windows_error_text.h"

namespace pellucida {

namespace {

// Larger writes to a console can fail on older systems; pipes and files
// take them in pieces just as well.
constexpr DWORD kLargestWrite = 32768;

bool writeAll(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kLargestWrite));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), piece, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// The keyboard and the screen: the standard input and output handles.
class HandleConsole final : public Console {
 public:
  HandleConsole(HANDLE input, HANDLE output)
      : input_(input), output_(output), bytes_([this](std::string_view piece) {
          // Without a standard output nothing that is written reaches anyone.
          return output_ != nullptr && output_ != INVALID_HANDLE_VALUE && writeAll(output_, piece);
        }) {
    DWORD mode = 0;
    atTerminal_ = input_ != nullptr && input_ != INVALID_HANDLE_VALUE && ::GetConsoleMode(input_, &mode) != 0;
  }
  ~HandleConsole() override { flush(); }

  std::optional<std::string> readLine() override;
  bool inputClosed() const override { return closed_; }
  void write(std::string_view bytes) override { bytes_.add(bytes); }
  void flush() override { bytes_.deliver(); }
  bool failed() const override { return bytes_.failed(); }

 private:
  // The next byte typed, -1 at an end of input.
  int nextByte();

  HANDLE input_;
  HANDLE output_;
  bool atTerminal_ = false;
  bool closed_ = false;
  GatheredBytes bytes_;
  std::array<char, 4096> buffer_{};
  DWORD length_ = 0;
  DWORD position_ = 0;
};

int HandleConsole::nextByte() {
  if (position_ == length_) {
    position_ = 0;
    length_ = 0;
    if (input_ == nullptr || input_ == INVALID_HANDLE_VALUE) return -1;
    // A pipe whose writer has gone reports an error; a file read to its
    // end, and Ctrl+Z typed at a console, report no bytes.
    if (!::ReadFile(input_, buffer_.data(), static_cast<DWORD>(buffer_.size()), &length_, nullptr)) length_ = 0;
    if (length_ == 0) return -1;
  }
  return static_cast<unsigned char>(buffer_[position_++]);
}

std::optional<std::string> HandleConsole::readLine() {
  // What was written before the keyboard is read (the prompt) must be seen.
  flush();
  std::string line;
  for (;;) {
    int c = nextByte();
    if (atTerminal_ && c == 0x1A && line.empty()) {
      // Ctrl+Z typed first on a console line is an end of input; the rest
      // of that line goes with it.
      while (c >= 0 && c != '\n') c = nextByte();
      c = -1;
    }
    if (c < 0) {
      if (line.empty()) {
        // At a console the user may type on after an end of input; from a
        // pipe or a file nothing more will come.
        if (!atTerminal_) closed_ = true;
        return std::nullopt;
      }
      return line;
    }
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // Keep what a line can use; the rest of an endless line is dropped.
    if (line.size() < 4096) line.push_back(static_cast<char>(c));
  }
}

// Reads at an offset of its own, never from the file's position: the
// position is shared by every read of the handle, its parts included
// (each read by place moves it), so no reader relies on it. `error` is
// the system's error of a read that failed, 0 after one that read bytes or
// met the end of the file.
std::size_t readAt(HANDLE handle, std::uint64_t offset, std::uint8_t* buffer, std::size_t count, DWORD& error) {
  error = 0;
  const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
  if (asked == 0) return 0;
  OVERLAPPED place{};
  place.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  place.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!::ReadFile(handle, buffer, asked, &got, &place)) {
    // A read by place at or beyond the end of the file fails with
    // ERROR_HANDLE_EOF: that is the end of the data, not a failure.
    const DWORD reason = ::GetLastError();
    if (reason != ERROR_HANDLE_EOF) error = reason;
    return 0;
  }
  return got;
}

std::optional<std::string> failureOf(DWORD error) {
  if (error == 0) return std::nullopt;
  return windowsErrorText(error);
}

// The volume and the file index of an open file.
std::optional<FileIdentity> identityOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (::GetFileInformationByHandle(handle, &information) == 0) return std::nullopt;
  return FileIdentity{information.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

class FileByteSource final : public ByteSource {
 public:
  explicit FileByteSource(HANDLE handle) : handle_(handle) {}
  ~FileByteSource() override { ::CloseHandle(handle_); }
  std::size_t read(std::uint8_t* buffer, std::size_t count) override {
    const std::size_t got = readAt(handle_, position_, buffer, count, error_);
    position_ += got;
    return got;
  }
  std::optional<std::string> failure() const override { return failureOf(error_); }
  std::optional<FileIdentity> identity() const override { return identityOf(handle_); }
  bool rewind() override {
    position_ = 0;
    error_ = 0;
    return true;
  }
  std::optional<std::uint64_t> size() const override {
    LARGE_INTEGER length{};
    if (!::GetFileSizeEx(handle_, &length) || length.QuadPart < 0) return std::nullopt;
    return static_cast<std::uint64_t>(length.QuadPart);
  }
  std::unique_ptr<ByteSource> part(std::uint64_t offset, std::uint64_t length) override;

 private:
  HANDLE handle_;
  std::uint64_t position_ = 0;
  DWORD error_ = 0;  // of the last read
};

// A stretch of an open file, read by place, so that parts of one file may
// be read on several threads at once.
class FilePartSource final : public ByteSource {
 public:
  FilePartSource(HANDLE handle, std::uint64_t offset, std::uint64_t length)
      : handle_(handle), offset_(offset), length_(length) {}
  std::size_t read(std::uint8_t* buffer, std::size_t count) override {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, length_ - position_));
    const std::size_t got = readAt(handle_, offset_ + position_, buffer, wanted, error_);
    position_ += got;
    return got;
  }
  std::optional<std::string> failure() const override { return failureOf(error_); }
  bool rewind() override {
    position_ = 0;
    error_ = 0;
    return true;
  }

 private:
  HANDLE handle_;
  std::uint64_t offset_;
  std::uint64_t length_;
  std::uint64_t position_ = 0;
  DWORD error_ = 0;  // of the last read
};

std::unique_ptr<ByteSource> FileByteSource::part(std::uint64_t offset, std::uint64_t length) {
  if (offset > (std::uint64_t{1} << 62) || length > (std::uint64_t{1} << 62)) return nullptr;
  return std::make_unique<FilePartSource>(handle_, offset, length);
}

// One raw print job on a printer: the spooler passes the bytes to the
// printer untouched. Ending the job (closing the sink) lets it print.
class PrintJobSink final : public ByteSink {
 public:
  explicit PrintJobSink(HANDLE printer)
      : printer_(printer), bytes_([this](std::string_view piece) { return writeToPrinter(piece); }) {}
  ~PrintJobSink() override { close(); }
  void write(std::string_view bytes) override { bytes_.add(bytes); }
  void flush() override { bytes_.deliver(); }
  void close() override {
    if (printer_ == nullptr) return;
    bytes_.deliver();
    const bool ended = ::EndPagePrinter(printer_) != 0;
    if (::EndDocPrinter(printer_) == 0 || !ended) bytes_.fail();
    ::ClosePrinter(printer_);
    printer_ = nullptr;
  }
  bool failed() const override { return bytes_.failed(); }

 private:
  bool writeToPrinter(std::string_view rest) {
    while (!rest.empty()) {
      DWORD written = 0;
      const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(rest.size(), kLargestWrite));
      if (!::WritePrinter(printer_, const_cast<char*>(rest.data()), piece, &written) || written == 0) return false;
      rest.remove_prefix(written);
    }
    return true;
  }

  HANDLE printer_;
  GatheredBytes bytes_;
};

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// A name with a drive letter or from the root of a drive is not taken
// below the folder of the file system.
bool isAbsolute(std::string_view name) {
  if (!name.empty() && isSeparator(name.front())) return true;
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

std::string pathOf(const std::string& root, std::string_view name) {
  if (root.empty() || root == "." || isAbsolute(name)) return std::string(name);
  if (isSeparator(root.back())) return root + std::string(name);
  return root + "\\" + std::string(name);
}

bool acceptableName(std::string_view name) { return !name.empty() && name.find('\0') == std::string_view::npos; }

// Devices have file names too (CON, NUL, COM1, ...): only files on a
// disk are data, batch or results files.
bool isDiskFile(HANDLE handle) { return ::GetFileType(handle) == FILE_TYPE_DISK; }

// Whether Windows takes the name for a device, whatever its qualifier and
// folder (NUL.DAT, C:\RESULTS\PRN.DAT): the full name is then one of the
// device space, \\.\NAME. Such a name is not opened at all: opening a
// printer port or the console to look at it could already do something.
bool namesDevice(const std::string& path) {
  std::array<char, MAX_PATH + 1> full{};
  const DWORD length = ::GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  return length >= 4 && length < full.size() && std::string_view(full.data(), 4) == "\\\\.\\";
}

// The path with its last component as the folder holds it: a results file
// whose name differs in case keeps its name when the new one takes its
// place. The path itself when no file has it.
std::string nameOnDisk(const std::string& path) {
  if (path.find_first_of("*?") != std::string::npos) return path;
  WIN32_FIND_DATAA found{};
  const HANDLE search = ::FindFirstFileA(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return path;
  ::FindClose(search);
  const std::size_t separator = path.find_last_of("\\/:");
  return (separator == std::string::npos ? std::string() : path.substr(0, separator + 1)) + found.cFileName;
}

}  // namespace

ClockReading SystemClock::now() {
  SYSTEMTIME local{};
  ::GetLocalTime(&local);
  ClockReading reading;
  reading.hour = local.wHour;
  reading.minute = local.wMinute;
  reading.second = local.wSecond;
  reading.hundredths = local.wMilliseconds / 10;
  reading.year = local.wYear;
  reading.month = local.wMonth;
  reading.day = local.wDay;
  return reading;
}

double MonotonicClock::seconds() {
  LARGE_INTEGER count{};
  LARGE_INTEGER frequency{};
  ::QueryPerformanceCounter(&count);
  ::QueryPerformanceFrequency(&frequency);
  return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

void StandardError::write(std::string_view bytes) {
  if (!failed_ && !writeAll(::GetStdHandle(STD_ERROR_HANDLE), bytes)) failed_ = true;
}

bool StandardError::isTerminal() const {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool StandardError::sharesScreen() const {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE errors = ::GetStdHandle(STD_ERROR_HANDLE);
  if (output == errors) return true;
  // A process has one console; files are told apart by their volume and
  // index. Two pipes cannot be told apart: they count as one, as 2>&1 makes
  // them, since a line's end too many on a pipe of its own harms nothing.
  DWORD mode = 0;
  if (::GetConsoleMode(output, &mode) != 0 && ::GetConsoleMode(errors, &mode) != 0) return true;
  const DWORD outputType = ::GetFileType(output);
  const DWORD errorsType = ::GetFileType(errors);
  if (outputType == FILE_TYPE_PIPE && errorsType == FILE_TYPE_PIPE) return true;
  if (outputType != FILE_TYPE_DISK || errorsType != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION outputFile{};
  BY_HANDLE_FILE_INFORMATION errorsFile{};
  if (::GetFileInformationByHandle(output, &outputFile) == 0 || ::GetFileInformationByHandle(errors, &errorsFile) == 0) {
    return false;
  }
  return outputFile.dwVolumeSerialNumber == errorsFile.dwVolumeSerialNumber &&
         outputFile.nFileIndexHigh == errorsFile.nFileIndexHigh && outputFile.nFileIndexLow == errorsFile.nFileIndexLow;
}

std::uint64_t physicalMemoryBytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status)) return 0;
  return status.ullTotalPhys;
}

std::unique_ptr<ByteSource> SystemFileSystem::openForReading(std::string_view name) {
  if (!acceptableName(name)) return nullptr;
  const std::string path = pathOf(root_, name);
  if (namesDevice(path)) return nullptr;
  const HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  if (!isDiskFile(handle)) {
    ::CloseHandle(handle);
    return nullptr;
  }
  return std::make_unique<FileByteSource>(handle);
}

std::optional<FileIdentity> SystemFileSystem::identity(std::string_view name) {
  if (!acceptableName(name)) return std::nullopt;
  const std::string path = pathOf(root_, name);
  if (namesDevice(path)) return std::nullopt;
  // Opened for neither reading nor writing, only to ask which file it is;
  // a symbolic link is followed to its target.
  const HANDLE handle = ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<FileIdentity> found = isDiskFile(handle) ? identityOf(handle) : std::nullopt;
  ::CloseHandle(handle);
  return found;
}

FileExists SystemFileSystem::exists(std::string_view name) {
  if (!acceptableName(name)) return FileExists::NameRefused;
  const std::string path = pathOf(root_, name);
  if (namesDevice(path)) return FileExists::NameRefused;
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  // A folder is never written over by a results file.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return FileExists::NameRefused;
  }
  if (attributes != INVALID_FILE_ATTRIBUTES) return FileExists::Yes;
  switch (::GetLastError()) {
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
      return FileExists::NameRefused;
    default:
      return FileExists::No;
  }
}

std::unique_ptr<ByteSink> SystemFileSystem::openForWriting(std::string_view name) {
  if (!acceptableName(name)) return nullptr;
  const std::string path = pathOf(root_, name);
  if (namesDevice(path)) return nullptr;
  return openResultsFile(nameOnDisk(path));
}

std::unique_ptr<ByteSink> SystemFileSystem::openPrinter() {
  DWORD size = 0;
  ::GetDefaultPrinterA(nullptr, &size);
  if (size == 0) return nullptr;
  std::vector<char> name(size);
  if (!::GetDefaultPrinterA(name.data(), &size)) return nullptr;
  HANDLE printer = nullptr;
  if (!::OpenPrinterA(name.data(), &printer, nullptr)) return nullptr;
  char document[] = "PELLUCIDA results";
  char rawBytes[] = "RAW";
  DOC_INFO_1A job{};
  job.pDocName = document;
  job.pOutputFile = nullptr;
  job.pDatatype = rawBytes;
  if (::StartDocPrinterA(printer, 1, reinterpret_cast<LPBYTE>(&job)) == 0) {
    ::ClosePrinter(printer);
    return nullptr;
  }
  if (!::StartPagePrinter(printer)) {
    ::EndDocPrinter(printer);
    ::ClosePrinter(printer);
    return nullptr;
  }
  return std::make_unique<PrintJobSink>(printer);
}

SystemDevices makeSystemDevices() {
  SystemDevices devices;
  devices.console =
      std::make_unique<HandleConsole>(::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE));
  devices.clock = std::make_unique<SystemClock>();
  devices.files = std::make_unique<SystemFileSystem>(".");
  devices.elapsed = std::make_unique<MonotonicClock>();
  devices.errors = std::make_unique<StandardError>();
  return devices;
}

}  // namespace pellucida
