// A fit that runs long shows its progress on standard error when that is a
// terminal, and nothing otherwise; the screen's bytes never change.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "model/fit_progress.h"
#include "session/session_control.h"
#include "support/session_harness.h"
#include "support/sys_fixture.h"

namespace pellucida::testing {
namespace {

// A clock on which every reading is a second after the one before.
class SteppingClock final : public ElapsedClock {
 public:
  double seconds() override { return now_ += 1.0; }

 private:
  double now_ = 0.0;
};

struct NoticeRun {
  std::string screen;
  std::string errors;
};

// A session's fit in a folder that holds `file` (its name and bytes), with
// the given devices for the notice.
NoticeRun runFit(const std::pair<std::string, std::string>& file, std::vector<std::optional<std::string>> typed,
                 ElapsedClock* clock, ErrorStream* errors, const ProgramLimits& limits) {
  TemporaryDirectory folder;
  std::ofstream(folder.file(file.first), std::ios::binary) << file.second;
  ScriptedConsole console(std::move(typed));
  FixedClock wallClock(ordinaryTime());
  SystemFileSystem files(folder.path().string());
  Session session({console, wallClock, files, clock, errors}, limits);
  runSession(session);
  CapturedErrors* captured = dynamic_cast<CapturedErrors*>(errors);
  return {console.screen(), captured != nullptr ? captured->text() : std::string()};
}

// The demonstration's fit.
NoticeRun runDemo(ElapsedClock* clock, ErrorStream* errors, const ProgramLimits& limits) {
  std::ifstream demo(std::filesystem::path(PELLUCIDA_SOURCE_DIR) / "examples/INFERT.SYS", std::ios::binary);
  std::ostringstream bytes;
  bytes << demo.rdbuf();
  return runFit({"INFERT.SYS", bytes.str()},
                {"USE INFERT", "MODEL CASE = CONSTANT + SPONT + INDUCED", "STRATUM STRATUM", "SWITCH ON", "ESTIMATE",
                 "QUIT"},
                clock, errors, limits);
}

TEST(ProgressNotice, ALongFitShowsItsIterationsOnATerminalAndClearsTheLine) {
  for (const ProgramLimits& limits : {kFixedLimits, extendedLimits(1ULL << 30)}) {
    const NoticeRun quiet = runDemo(nullptr, nullptr, limits);
    SteppingClock clock;
    CapturedErrors terminal(true);
    const NoticeRun shown = runDemo(&clock, &terminal, limits);
    EXPECT_EQ(shown.screen, quiet.screen);
    EXPECT_NE(quiet.screen.find("Step  4"), std::string::npos);
    // Every reading of the stepping clock is past the quiet time after the
    // first two: the notice shows each iteration from the second on, and
    // gives way before the fit's lines and at its end.
    const std::string line2 = "\rPELLUCIDA is fitting: iteration  2,         83 of         83 strata";
    const std::string clear = "\r" + std::string(line2.size() - 1, ' ') + "\r";
    EXPECT_EQ(shown.errors.substr(0, line2.size() + clear.size()), line2 + clear) << shown.errors;
    EXPECT_NE(shown.errors.find("iteration  3,"), std::string::npos);
    EXPECT_TRUE(shown.errors.ends_with(clear)) << shown.errors;

    SteppingClock other;
    CapturedErrors pipe(false);
    const NoticeRun hidden = runDemo(&other, &pipe, limits);
    EXPECT_EQ(hidden.screen, quiet.screen);
    EXPECT_EQ(hidden.errors, "");
  }
}

TEST(ProgressNotice, AFitShorterThanTwoSecondsShowsNothing) {
  // A clock that stands still: no fit ever lasts.
  class StillClock final : public ElapsedClock {
   public:
    double seconds() override { return 100.0; }
  } clock;
  CapturedErrors terminal(true);
  const NoticeRun run = runDemo(&clock, &terminal, kFixedLimits);
  EXPECT_NE(run.screen.find("Dependent Variable"), std::string::npos);
  EXPECT_EQ(run.errors, "");
}

TEST(ProgressNotice, AStratumOfManyRecordsShowsTheShareOfItsRecordsTakenIn) {
  // One stratum of 20,000 records, three of them cases: the fit hears of
  // every 4096 records taken in. The stepping clock passes the quiet time
  // at the second reading after the start, at record 8192 of the first
  // iteration; the strata's line after the stratum is shorter, and blanks
  // cover the rest of the longer one.
  const std::string study = sysFile({"STRATUM", "CASE", "X1", "X2"}, 20000, [](std::size_t k, std::span<double> values) {
    values[0] = 1.0;
    values[1] = k < 3 ? 1.0 : 0.0;
    values[2] = static_cast<double>(k % 2);
    values[3] = static_cast<double>((k * 37) % 101) / 10.0;
  });
  SteppingClock clock;
  CapturedErrors terminal(true);
  const NoticeRun run = runFit({"STUDY.SYS", study},
                               {"USE STUDY", "MODEL CASE = CONSTANT + X1 + X2", "STRATUM STRATUM", "ESTIMATE", "QUIT"},
                               &clock, &terminal, extendedLimits(1ULL << 30));
  EXPECT_NE(run.screen.find("Dependent Variable"), std::string::npos);
  const std::string within = "\rPELLUCIDA is fitting: iteration  1, stratum          1 of          1,  40%"
                             "\rPELLUCIDA is fitting: iteration  1, stratum          1 of          1,  61%"
                             "\rPELLUCIDA is fitting: iteration  1, stratum          1 of          1,  81%"
                             "\rPELLUCIDA is fitting: iteration  1,          1 of          1 strata       ";
  EXPECT_EQ(run.errors.substr(0, within.size()), within) << run.errors;
}

// EXACT's counting shows the term it counts the same way: here the second
// of two, whose last stratum the stepping clock finds past the quiet time.
TEST(ProgressNotice, ExactShowsTheTermItCountsAndClearsTheLine) {
  TemporaryDirectory folder;
  std::filesystem::copy_file(std::filesystem::path(PELLUCIDA_SOURCE_DIR) / "examples/INFERT.SYS",
                             folder.file("INFERT.SYS"));
  const std::vector<std::optional<std::string>> typed = {"USE INFERT", "MODEL CASE = CONSTANT + SPONT + INDUCED",
                                                         "STRATUM STRATUM", "EXACT SPONT INDUCED", "QUIT"};
  ScriptedConsole quietConsole(typed);
  ScriptedConsole shownConsole(typed);
  FixedClock wallClock(ordinaryTime());
  SystemFileSystem files(folder.path().string());
  SteppingClock clock;
  CapturedErrors terminal(true);
  const ProgramLimits limits = extendedLimits(1ULL << 30);
  Session quiet({quietConsole, wallClock, files}, limits);
  runSession(quiet);
  Session shown({shownConsole, wallClock, files, &clock, &terminal}, limits);
  runSession(shown);
  EXPECT_EQ(shownConsole.screen(), quietConsole.screen());
  EXPECT_NE(quietConsole.screen().find("Exact conditional tests"), std::string::npos);
  const std::string shownLine = "\rPELLUCIDA is counting: term  2,";
  ASSERT_TRUE(terminal.text().starts_with(shownLine)) << terminal.text();
  const std::size_t width = terminal.text().find('\r', 1);
  ASSERT_NE(width, std::string::npos);
  EXPECT_EQ(terminal.text().substr(width), "\r" + std::string(width - 1, ' ') + "\r") << terminal.text();
}

}  // namespace
}  // namespace pellucida::testing
