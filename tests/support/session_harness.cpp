/*
 * Runs whole sessions in-process. A scripted keyboard feeds typed lines to a Session built over a
 * fixed clock, a file system rooted in a fresh temporary folder, and a kept error stream. The
 * screen it writes is checked against the start-up notices that a throwaway session prints at the
 * same clock reading and limits. The harness's members are built in declaration order, so the
 * folder exists before the file system points at it, and the session is built last from the
 * others. runProgram instead starts the built executable as a child process in a folder, for tests
 * of the real standard streams.
 */
#include "support/session_harness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "session/session_control.h"
#include "support/child_process.h"
#include "support/temporary_folder.h"

namespace pellucida::testing {

// When the scripted lines run out, the input is marked closed for good and every later call
// returns nullopt. An empty optional inside the script also returns nullopt but leaves inputClosed
// false, which is how a typed end of input is told apart from the real end.
std::optional<std::string> ScriptedConsole::readLine() {
  if (lines_.empty()) {
    closed_ = true;
    return std::nullopt;
  }
  std::optional<std::string> line = lines_.front();
  lines_.pop_front();
  return line;
}

// Every test that takes the default clock sees this same reading, so the start-up notices are the
// same bytes on every run.
ClockReading ordinaryTime() {
  ClockReading reading;
  reading.hour = 10;
  reading.minute = 15;
  reading.second = 4;
  reading.year = 2026;
  reading.month = 3;
  reading.day = 14;
  return reading;
}

// A constructor cannot use ASSERT, so the failure is recorded as non-fatal and the test goes on
// with an empty path.
TemporaryDirectory::TemporaryDirectory() : path_(makeTemporaryFolder("pellucida")) {
  if (path_.empty()) ADD_FAILURE() << "cannot make a temporary folder";
}

// The error_code overload keeps remove_all from throwing inside a destructor; a folder that cannot
// be removed is left behind without a report.
TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// Binary mode writes the bytes as given, with no newline translation, so CR LF and 8-bit bytes
// reach the file unchanged; an existing file of that name is truncated.
void TemporaryDirectory::write(std::string_view name, std::string_view bytes) const {
  std::ofstream out(file(name), std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void TemporaryDirectory::write(std::string_view name, const std::vector<std::uint8_t>& bytes) const {
  write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Copies the whole file through its stream buffer, so the bytes come back exactly as written, CR
// LF included.
std::string TemporaryDirectory::read(std::string_view name) const {
  std::ifstream in(file(name), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool TemporaryDirectory::exists(std::string_view name) const { return std::filesystem::exists(file(name)); }

// The initializers follow the members' declaration order: files_ needs directory_'s path, and
// session_ takes references to console_, clock_, files_ and errors_, so all of them must already
// exist.
SessionHarness::SessionHarness(std::vector<std::optional<std::string>> typed, ClockReading clock,
                               const ProgramLimits& limits)
    : console_(std::move(typed)), clock_(clock), files_(directory_.path().string()),
      session_({console_, clock_, files_, nullptr, &errors_}, limits) {}

int SessionHarness::run() { return runSession(session_); }

// Rebuilds the notices from the same clock reading and limits and checks that the screen begins
// with them. The min keeps substr in range when the screen is shorter than the notices; an empty
// string is then returned after the failed expectation.
std::string SessionHarness::screenAfterStartUp() const {
  const std::string startUp = startUpScreen(clock_.reading(), session_.limits);
  const std::string& all = screen();
  EXPECT_EQ(all.substr(0, startUp.size()), startUp) << "the screen does not begin with the start-up notices";
  return all.substr(std::min(startUp.size(), all.size()));
}

// Runs only startUp, in a session whose console has no lines and whose file system points at a
// folder that does not exist, so the notices are made without touching any test's files.
std::string startUpScreen(ClockReading clock, const ProgramLimits& limits) {
  ScriptedConsole console({});
  FixedClock fixed(clock);
  SystemFileSystem files("/nonexistent");
  Session session({console, fixed, files}, limits);
  startUp(session);
  return console.screen();
}

std::string screenOf(const std::vector<std::optional<std::string>>& typed) {
  SessionHarness harness(typed);
  harness.run();
  return harness.screenAfterStartUp();
}

// errorsWithOutput is the inverse of errorsApart, so by default the child's standard error joins
// its standard output.
ProgramRun runProgram(const TemporaryDirectory& folder, const std::string& typed, const std::string& options,
                      bool errorsApart) {
  ChildSetup setup;
  setup.program = builtProgram("pellucida");
  setup.arguments = wordsOf(options);
  setup.folder = folder.path();
  setup.errorsWithOutput = !errorsApart;
  const ChildRun child = runChild(setup, typed);
  ProgramRun run;
  run.status = child.exitCode;
  run.screen = child.out;
  run.errors = child.err;
  return run;
}

}  // namespace pellucida::testing
