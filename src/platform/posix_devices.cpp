// The devices of a POSIX system: the standard streams, the clock, files
// found whatever their case, and lpr as the print spooler.
#include "platform/system_devices.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

#include "platform/file_replacement.h"

extern char** environ;

namespace pellucida {

namespace {

// Writes all bytes to a descriptor, retrying after interruptions.
bool writeAll(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The system's words for an error, on any thread: the C library's
// strerror_r returns the text in the GNU kind and a status in the POSIX one.
[[maybe_unused]] std::string textOf(int status, const char* buffer) { return status == 0 ? buffer : "unknown error"; }
[[maybe_unused]] std::string textOf(const char* text, const char*) { return text; }

std::string systemReason(int error) {
  std::array<char, 256> buffer{};
  return textOf(::strerror_r(error, buffer.data(), buffer.size()), buffer.data());
}

FileIdentity identityOf(const struct stat& info) {
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

class FileByteSource final : public ByteSource {
 public:
  explicit FileByteSource(int descriptor) : descriptor_(descriptor) {}
  ~FileByteSource() override { ::close(descriptor_); }
  std::size_t read(std::uint8_t* buffer, std::size_t count) override {
    error_ = 0;
    for (;;) {
      const ssize_t got = ::read(descriptor_, buffer, count);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) {
        error_ = errno;
        return 0;
      }
    }
  }
  std::optional<std::string> failure() const override {
    if (error_ == 0) return std::nullopt;
    return systemReason(error_);
  }
  std::optional<FileIdentity> identity() const override {
    struct stat info {};
    if (::fstat(descriptor_, &info) != 0) return std::nullopt;
    return identityOf(info);
  }
  bool rewind() override {
    error_ = 0;
    return ::lseek(descriptor_, 0, SEEK_SET) == 0;
  }
  std::optional<std::uint64_t> size() const override {
    struct stat info {};
    if (::fstat(descriptor_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
  }
  std::unique_ptr<ByteSource> part(std::uint64_t offset, std::uint64_t length) override;

 private:
  int descriptor_;
  int error_ = 0;  // of the last read
};

// A stretch of an open file, read by place: parts of one file read on
// several threads share its descriptor, and none moves its position.
class FilePartSource final : public ByteSource {
 public:
  FilePartSource(int descriptor, std::uint64_t offset, std::uint64_t length)
      : descriptor_(descriptor), offset_(offset), length_(length) {}
  std::size_t read(std::uint8_t* buffer, std::size_t count) override {
    error_ = 0;
    const std::uint64_t left = length_ - position_;
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, left));
    if (wanted == 0) return 0;
    for (;;) {
      const ssize_t got = ::pread(descriptor_, buffer, wanted, static_cast<off_t>(offset_ + position_));
      if (got >= 0) {
        position_ += static_cast<std::uint64_t>(got);
        return static_cast<std::size_t>(got);
      }
      if (errno != EINTR) {
        error_ = errno;
        return 0;
      }
    }
  }
  std::optional<std::string> failure() const override {
    if (error_ == 0) return std::nullopt;
    return systemReason(error_);
  }
  bool rewind() override {
    error_ = 0;
    position_ = 0;
    return true;
  }

 private:
  int descriptor_;
  std::uint64_t offset_;
  std::uint64_t length_;
  std::uint64_t position_ = 0;
  int error_ = 0;  // of the last read
};

std::unique_ptr<ByteSource> FileByteSource::part(std::uint64_t offset, std::uint64_t length) {
  // Offsets beyond what the system's file offsets reach cannot be read by place.
  constexpr auto kFarthest = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  if (offset > kFarthest || length > kFarthest - offset) return nullptr;
  return std::make_unique<FilePartSource>(descriptor_, offset, length);
}

// The print spooler's standard input; closing it ends the print job, which
// has failed unless the spooler ends with success.
class SpoolerByteSink final : public ByteSink {
 public:
  SpoolerByteSink(int descriptor, pid_t child)
      : descriptor_(descriptor), child_(child), bytes_([this](std::string_view b) { return writeAll(descriptor_, b); }) {}
  ~SpoolerByteSink() override { close(); }
  void write(std::string_view bytes) override { bytes_.add(bytes); }
  void flush() override { bytes_.deliver(); }
  void close() override {
    if (descriptor_ < 0) return;
    bytes_.deliver();
    ::close(descriptor_);
    descriptor_ = -1;
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(child_, &status, 0)) < 0 && errno == EINTR) {
    }
    if (ended != child_ || !WIFEXITED(status) || WEXITSTATUS(status) != 0) bytes_.fail();
  }
  bool failed() const override { return bytes_.failed(); }

 private:
  int descriptor_;
  pid_t child_;
  GatheredBytes bytes_;
};

std::string joinPath(const std::string& folder, const std::string& entry) {
  if (folder.empty()) return entry;
  if (folder.back() == '/') return folder + entry;
  return folder + "/" + entry;
}

// The one entry of `folder` equal to `component` ignoring case.
std::optional<std::string> matchIgnoringCase(const std::string& folder, const std::string& component) {
  DIR* directory = ::opendir(folder.empty() ? "." : folder.c_str());
  if (directory == nullptr) return std::nullopt;
  std::optional<std::string> found;
  int matches = 0;
  while (const dirent* entry = ::readdir(directory)) {
    if (::strcasecmp(entry->d_name, component.c_str()) == 0) {
      found = entry->d_name;
      ++matches;
    }
  }
  ::closedir(directory);
  if (matches != 1) return std::nullopt;
  return found;
}

bool pathExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The keyboard and the screen: the standard input and output of the process.
class StdioConsole final : public Console {
 public:
  StdioConsole(std::FILE* input, std::FILE* output) : input_(input), output_(output) {}
  std::optional<std::string> readLine() override;
  bool inputClosed() const override { return closed_; }
  void write(std::string_view bytes) override;
  void flush() override;
  bool failed() const override { return failed_; }

 private:
  std::FILE* input_;
  // The C library's stream, which passes lines to a terminal as they end.
  std::FILE* output_;
  bool closed_ = false;
  bool failed_ = false;
};

std::optional<std::string> StdioConsole::readLine() {
  std::string line;
  for (;;) {
    const int c = std::fgetc(input_);
    if (c == EOF) {
      if (line.empty()) {
        // At a terminal the user may type on after an end of input; from a
        // pipe or a file nothing more will come.
        if (::isatty(::fileno(input_)) != 0) {
          std::clearerr(input_);
        } else {
          closed_ = true;
        }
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

void StdioConsole::write(std::string_view bytes) {
  // An empty view may carry no pointer at all, which fwrite must never see.
  if (failed_ || bytes.empty()) return;
  if (std::fwrite(bytes.data(), 1, bytes.size(), output_) != bytes.size()) failed_ = true;
}

void StdioConsole::flush() {
  if (!failed_ && std::fflush(output_) != 0) failed_ = true;
}

// The path of an existing file matching `name`, relative names taken
// below `root`: the exact name if it exists, else the one entry of each
// folder that matches it ignoring case. Nothing when there is none.
std::optional<std::string> resolve(const std::string& root, std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string typed(name);
  const bool absolute = typed.front() == '/';
  const std::string exact = absolute ? typed : joinPath(root, typed);
  if (pathExists(exact)) return exact;
  // Walk the components, taking the one case-insensitive match of each.
  std::string path = absolute ? "/" : root;
  std::size_t start = absolute ? 1 : 0;
  while (start <= typed.size()) {
    const std::size_t slash = typed.find('/', start);
    const std::string component = typed.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!component.empty()) {
      const std::string direct = joinPath(path, component);
      if (pathExists(direct)) {
        path = direct;
      } else {
        const std::optional<std::string> match = matchIgnoringCase(path, component);
        if (!match) return std::nullopt;
        path = joinPath(path, *match);
      }
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return path;
}

}  // namespace

ClockReading SystemClock::now() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  const std::time_t seconds = tv.tv_sec;
  std::tm local{};
  ::localtime_r(&seconds, &local);
  ClockReading reading;
  reading.hour = local.tm_hour;
  reading.minute = local.tm_min;
  reading.second = local.tm_sec;
  reading.hundredths = static_cast<int>(tv.tv_usec / 10000);
  reading.year = local.tm_year + 1900;
  reading.month = local.tm_mon + 1;
  reading.day = local.tm_mday;
  return reading;
}

double MonotonicClock::seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void StandardError::write(std::string_view bytes) {
  if (!failed_ && !writeAll(STDERR_FILENO, bytes)) failed_ = true;
}

bool StandardError::isTerminal() const { return ::isatty(STDERR_FILENO) != 0; }

bool StandardError::sharesScreen() const {
  struct stat output {};
  struct stat errors {};
  if (::fstat(STDOUT_FILENO, &output) != 0 || ::fstat(STDERR_FILENO, &errors) != 0) return false;
  return output.st_dev == errors.st_dev && output.st_ino == errors.st_ino;
}

std::uint64_t physicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

std::unique_ptr<ByteSource> SystemFileSystem::openForReading(std::string_view name) {
  const std::optional<std::string> path = resolve(root_, name);
  if (!path) return nullptr;
  struct stat info {};
  if (::stat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  const int descriptor = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return nullptr;
  return std::make_unique<FileByteSource>(descriptor);
}

std::optional<FileIdentity> SystemFileSystem::identity(std::string_view name) {
  const std::optional<std::string> path = resolve(root_, name);
  struct stat info {};
  if (!path || ::stat(path->c_str(), &info) != 0) return std::nullopt;
  return identityOf(info);
}

FileExists SystemFileSystem::exists(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return FileExists::NameRefused;
  const std::string exact = name.front() == '/' ? std::string(name) : joinPath(root_, std::string(name));
  struct stat info {};
  if (::stat(exact.c_str(), &info) != 0 && (errno == ENAMETOOLONG || errno == EINVAL)) return FileExists::NameRefused;
  const std::optional<std::string> path = resolve(root_, name);
  if (!path) return FileExists::No;
  // A folder, a device or a pipe is never written over by a results file.
  if (::stat(path->c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return FileExists::NameRefused;
  return FileExists::Yes;
}

std::unique_ptr<ByteSink> SystemFileSystem::openForWriting(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return nullptr;
  const std::optional<std::string> existing = resolve(root_, name);
  std::string path;
  if (existing) {
    path = *existing;
  } else {
    // A new file keeps its name as typed, in the folder found as for reading:
    // typed names are upper-cased, folders on disk need not be.
    const std::string typed(name);
    const std::size_t slash = typed.rfind('/');
    const std::optional<std::string> folder =
        slash == std::string::npos ? std::nullopt : resolve(root_, slash == 0 ? "/" : typed.substr(0, slash));
    if (folder) {
      path = joinPath(*folder, typed.substr(slash + 1));
    } else {
      path = typed.front() == '/' ? typed : joinPath(root_, typed);
    }
  }
  return openResultsFile(path);
}

std::unique_ptr<ByteSink> SystemFileSystem::openPrinter() {
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return nullptr;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], STDIN_FILENO);
  // The program ignores SIGPIPE; the spooler is started as a shell would.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &pipeSignal);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  char program[] = "lpr";
  char* arguments[] = {program, nullptr};
  pid_t child = 0;
  const int failed = ::posix_spawnp(&child, program, &actions, &attributes, arguments, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[0]);
  if (failed != 0) {
    ::close(pipeEnds[1]);
    return nullptr;
  }
  return std::make_unique<SpoolerByteSink>(pipeEnds[1], child);
}

SystemDevices makeSystemDevices() {
  // A screen or a spooler that goes away (a pipe closed at its other end) is
  // a write that fails, which the program reports, not a signal that ends it.
  std::signal(SIGPIPE, SIG_IGN);
  SystemDevices devices;
  devices.console = std::make_unique<StdioConsole>(stdin, stdout);
  devices.clock = std::make_unique<SystemClock>();
  devices.files = std::make_unique<SystemFileSystem>(".");
  devices.elapsed = std::make_unique<MonotonicClock>();
  devices.errors = std::make_unique<StandardError>();
  return devices;
}

}  // namespace pellucida
