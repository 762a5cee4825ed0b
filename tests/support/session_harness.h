// Runs whole sessions in-process: typed lines in, the exact screen bytes out.
#pragma once

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_devices.h"
#include "session/session.h"

namespace pellucida::testing {

// A keyboard that types the given lines; an empty optional is an end of
// input typed at a terminal. After the last line the input ends for good.
class ScriptedConsole final : public Console {
 public:
  explicit ScriptedConsole(std::vector<std::optional<std::string>> lines) : lines_(lines.begin(), lines.end()) {}
  std::optional<std::string> readLine() override;
  bool inputClosed() const override { return closed_; }
  void write(std::string_view bytes) override { screen_.append(bytes); }
  const std::string& screen() const { return screen_; }
  int linesLeft() const { return static_cast<int>(lines_.size()); }

 private:
  std::deque<std::optional<std::string>> lines_;
  std::string screen_;
  bool closed_ = false;
};

// The standard error, kept: a terminal or not, and apart from the screen
// or among its lines, as the test says.
class CapturedErrors final : public ErrorStream {
 public:
  explicit CapturedErrors(bool terminal = false) : terminal_(terminal) {}
  void write(std::string_view bytes) override { text_.append(bytes); }
  bool isTerminal() const override { return terminal_; }
  bool sharesScreen() const override { return sharesScreen_; }
  void setSharesScreen(bool shares) { sharesScreen_ = shares; }
  const std::string& text() const { return text_; }

 private:
  bool terminal_;
  bool sharesScreen_ = false;
  std::string text_;
};

class FixedClock final : public Clock {
 public:
  explicit FixedClock(ClockReading reading) : reading_(reading) {}
  ClockReading now() override { return reading_; }
  ClockReading reading() const { return reading_; }

 private:
  ClockReading reading_;
};

// A clock reading of an ordinary day at a second that shows no mark.
ClockReading ordinaryTime();

// A fresh temporary folder, removed with everything in it at the end.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(std::string_view name) const { return path_ / name; }
  void write(std::string_view name, std::string_view bytes) const;
  void write(std::string_view name, const std::vector<std::uint8_t>& bytes) const;
  std::string read(std::string_view name) const;
  bool exists(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

// One session over a scripted keyboard, a fixed clock and a folder; its
// standard error is kept, and is no terminal unless the test says so.
class SessionHarness {
 public:
  explicit SessionHarness(std::vector<std::optional<std::string>> typed, ClockReading clock = ordinaryTime(),
                          const ProgramLimits& limits = kFixedLimits);

  // Runs start-up and the loop to the end; returns the exit status.
  int run();
  // Everything written to the screen.
  const std::string& screen() const { return console_.screen(); }
  // Everything written to the standard error.
  const std::string& errors() const { return errors_.text(); }
  // The standard error shows among the screen's lines (a terminal, or 2>&1).
  void errorsAmongTheScreen() { errors_.setSharesScreen(true); }
  // The screen after the start-up notices.
  std::string screenAfterStartUp() const;

  Session& session() { return session_; }
  const TemporaryDirectory& directory() const { return directory_; }
  SystemFileSystem& files() { return files_; }

 private:
  TemporaryDirectory directory_;
  ScriptedConsole console_;
  FixedClock clock_;
  SystemFileSystem files_;
  CapturedErrors errors_;
  Session session_;
};

// The bytes start-up writes to the screen at the given clock reading, under
// the given limits.
std::string startUpScreen(ClockReading clock = ordinaryTime(), const ProgramLimits& limits = kFixedLimits);

// Runs the typed lines in a fresh folder and returns
// the screen after the start-up notices.
std::string screenOf(const std::vector<std::optional<std::string>>& typed);

// What the built program printed and how it ended.
struct ProgramRun {
  int status = -1;
  std::string screen;
  std::string errors;  // when it was kept apart from the screen
};

// Runs the built program in `folder` with the given options (separated by
// blanks), `typed` written to its standard input through a pipe; the screen
// is its standard output, standard error joining it unless `errorsApart`.
ProgramRun runProgram(const TemporaryDirectory& folder, const std::string& typed, const std::string& options = "",
                      bool errorsApart = false);

}  // namespace pellucida::testing
