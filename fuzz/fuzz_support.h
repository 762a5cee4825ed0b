// What the fuzz targets share: a keyboard that types the lines of an input,
// a fixed clock, byte sources that hand out their data in pieces, a file
// system fenced into one folder, and the checks every target makes of what
// the program printed. No test framework: a failed check aborts, which is
// what libFuzzer reports as a finding.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/byte_io.h"
#include "platform/platform.h"
#include "platform/system_devices.h"

namespace pellucida::fuzzing {

// Stops the run with the reason; libFuzzer keeps the input that led here.
[[noreturn]] inline void fail(std::string_view reason) {
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(reason.size()), reason.data());
  std::abort();
}

inline void check(bool condition, std::string_view reason) {
  if (!condition) fail(reason);
}

// Splits an input into at most `maxLines` lines at LF bytes. A line holding
// only the byte 4 stands for an end of input typed at a terminal.
inline std::vector<std::string> splitLines(const std::uint8_t* data, std::size_t size, std::size_t maxLines) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < size && lines.size() < maxLines; ++i) {
    if (data[i] == '\n') {
      lines.push_back(std::move(line));
      line.clear();
    } else {
      line.push_back(static_cast<char>(data[i]));
    }
  }
  if (!line.empty() && lines.size() < maxLines) lines.push_back(std::move(line));
  return lines;
}

inline constexpr std::string_view kTypedEndOfInput = "\x04";

// A keyboard that types the given lines, then ends for good. What is written
// to the screen is kept up to a limit, and counted beyond it.
class ScriptedConsole final : public Console {
 public:
  explicit ScriptedConsole(std::vector<std::string> lines) : lines_(lines.begin(), lines.end()) {}

  std::optional<std::string> readLine() override {
    if (lines_.empty()) {
      closed_ = true;
      return std::nullopt;
    }
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    if (line == kTypedEndOfInput) return std::nullopt;
    return line;
  }
  bool inputClosed() const override { return closed_; }
  void write(std::string_view bytes) override {
    written_ += bytes.size();
    const std::size_t room = kKept - std::min(kKept, screen_.size());
    screen_.append(bytes.substr(0, room));
  }
  const std::string& screen() const { return screen_; }
  std::size_t written() const { return written_; }

 private:
  static constexpr std::size_t kKept = 1 << 20;
  std::deque<std::string> lines_;
  std::string screen_;
  std::size_t written_ = 0;
  bool closed_ = false;
};

class FixedClock final : public Clock {
 public:
  explicit FixedClock(ClockReading reading) : reading_(reading) {}
  ClockReading now() override { return reading_; }

 private:
  ClockReading reading_;
};

// Hands out the bytes of a memory buffer at most `piece` at a time, so that
// readers meet every way a read can fall short of what they asked for.
class PiecewiseByteSource final : public ByteSource {
 public:
  PiecewiseByteSource(const std::uint8_t* data, std::size_t size, std::size_t piece)
      : inner_(data, size), piece_(std::max<std::size_t>(piece, 1)) {}
  std::size_t read(std::uint8_t* buffer, std::size_t count) override {
    return inner_.read(buffer, std::min(count, piece_));
  }
  bool rewind() override { return inner_.rewind(); }

 private:
  MemoryByteSource inner_;
  std::size_t piece_;
};

// A byte source that stops delivering once a budget shared by all the files
// of one run is spent: whatever the typed commands do, one run reads a
// bounded number of bytes.
class BudgetedByteSource final : public ByteSource {
 public:
  BudgetedByteSource(std::unique_ptr<ByteSource> inner, std::size_t& budget)
      : inner_(std::move(inner)), budget_(budget) {}
  std::size_t read(std::uint8_t* buffer, std::size_t count) override {
    const std::size_t got = inner_->read(buffer, std::min(count, budget_));
    budget_ -= got;
    return got;
  }
  bool rewind() override { return inner_->rewind(); }

 private:
  std::unique_ptr<ByteSource> inner_;
  std::size_t& budget_;
};

// Counts what is written and keeps nothing.
class CountingSink final : public ByteSink {
 public:
  void write(std::string_view bytes) override { written_ += bytes.size(); }
  std::size_t written() const { return written_; }

 private:
  std::size_t written_ = 0;
};

// The real file system below one folder, fenced in: absolute names and
// names that climb out with ".." are refused as if no such file existed,
// the printer is a sink that keeps nothing, and reading is budgeted.
class FencedFileSystem final : public FileSystem {
 public:
  FencedFileSystem(const std::string& root, std::size_t readBudget) : inner_(root), budget_(readBudget) {}

  std::unique_ptr<ByteSource> openForReading(std::string_view name) override {
    if (!inside(name)) return nullptr;
    std::unique_ptr<ByteSource> source = inner_.openForReading(name);
    if (!source) return nullptr;
    return std::make_unique<BudgetedByteSource>(std::move(source), budget_);
  }
  FileExists exists(std::string_view name) override {
    if (!inside(name)) return FileExists::NameRefused;
    return inner_.exists(name);
  }
  std::unique_ptr<ByteSink> openForWriting(std::string_view name) override {
    if (!inside(name)) return nullptr;
    return inner_.openForWriting(name);
  }
  std::unique_ptr<ByteSink> openPrinter() override { return std::make_unique<CountingSink>(); }

 private:
  static bool inside(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    std::size_t start = 0;
    for (;;) {
      const std::size_t slash = name.find('/', start);
      if (name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start) == "..") {
        return false;
      }
      if (slash == std::string_view::npos) return true;
      start = slash + 1;
    }
  }

  SystemFileSystem inner_;
  std::size_t budget_;
};

// A folder of the fuzzer's own, made once per process, with a fresh
// subfolder for every run so that files written by one input (OUTPUT
// creates them) never change what the next input meets.
class ScratchFolder {
 public:
  ScratchFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/pellucida-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) fail("cannot make a scratch folder");
    root_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // Empties the run folder and puts the given files in it; returns its path.
  std::string freshRun(const std::vector<std::pair<std::string, std::string>>& files) const {
    const std::filesystem::path run = root_ / "run";
    std::error_code ignored;
    std::filesystem::remove_all(run, ignored);
    std::filesystem::create_directory(run, ignored);
    for (const auto& [name, bytes] : files) writeFile((run / name).string(), bytes);
    return run.string();
  }

 private:
  static void writeFile(const std::string& path, std::string_view bytes) {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0) fail("cannot write a fixture file");
    while (!bytes.empty()) {
      const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
      if (written <= 0) fail("cannot write a fixture file");
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(descriptor);
  }

  std::filesystem::path root_;
};

// Every number reaches the screen through the program's own rendering,
// which shows values that are not finite as asterisks: the spellings of a
// general-purpose formatter must never appear.
inline void checkNoForeignNumbers(std::string_view text) {
  for (std::string_view word : {"nan", "inf"}) {
    for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
      const std::size_t after = at + word.size();
      // "information" is the program's own word.
      const bool partOfWord = after < text.size() && text[after] >= 'a' && text[after] <= 'z';
      if (!partOfWord) fail("a value that is not a finite number was printed as text");
    }
  }
}

}  // namespace pellucida::fuzzing
