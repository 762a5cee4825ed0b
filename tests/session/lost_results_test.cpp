// Results that do not reach their place: a results file on a disk that
// fills, a print job that fails, a screen nobody can see. The program says
// so, results go to the screen again, and it ends with a failure.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#endif

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "session/session_control.h"
#include "support/child_process.h"
#include "support/screen_text.h"
#include "support/session_harness.h"
#include "support/sys_fixture.h"

namespace pellucida::testing {
namespace {

const std::string kPairs = sysFile({"SET", "CASE", "X"}, {{1, 1, 2.0}, {1, 0, 1.0}, {2, 1, 1.5}, {2, 0, 2.5}, {3, 1, 3.0},
                                                         {3, 0, 1.0}, {4, 1, 0.5}, {4, 0, 0.0}, {4, 0, 1.0}});
const std::string kListing = "Variables in MYSTAT/SYSTAT file are:\r\n\r\n       SET           CASE              X    \r\n";
const std::string kActiveFile = "The active file is PAIRS" + std::string(54, ' ') + "\r\n";

// A sink that takes `room` bytes and then fails, as a disk that fills, and
// whose close fails when told so, as a print job the spooler refuses.
class FailingSink final : public ByteSink {
 public:
  FailingSink(std::size_t room, bool closeFails, std::string& kept) : room_(room), closeFails_(closeFails), kept_(kept) {}
  void write(std::string_view bytes) override {
    if (failed_) return;
    const std::size_t taken = std::min(bytes.size(), room_ - std::min(room_, kept_.size()));
    kept_.append(bytes.substr(0, taken));
    failed_ = taken < bytes.size();
  }
  void close() override { failed_ = failed_ || closeFails_; }
  bool failed() const override { return failed_; }

 private:
  std::size_t room_;
  bool closeFails_;
  std::string& kept_;
  bool failed_ = false;
};

// The files of a folder, with results files on a disk of `room` bytes and
// a printer whose jobs fail at their end.
class FailingDevices final : public FileSystem {
 public:
  FailingDevices(const std::string& folder, std::size_t room) : inner_(folder), room_(room) {}
  std::unique_ptr<ByteSource> openForReading(std::string_view name) override { return inner_.openForReading(name); }
  FileExists exists(std::string_view name) override { return inner_.exists(name); }
  std::unique_ptr<ByteSink> openForWriting(std::string_view) override {
    return std::make_unique<FailingSink>(room_, false, written);
  }
  std::unique_ptr<ByteSink> openPrinter() override { return std::make_unique<FailingSink>(1 << 20, true, printed); }

  std::string written;
  std::string printed;

 private:
  SystemFileSystem inner_;
  std::size_t room_;
};

struct FailingRun {
  int status = -1;
  std::string screen;  // after start-up
  int linesLeft = 0;   // typed lines never read
};

template <typename ConsoleType>
FailingRun runOn(ConsoleType& console, FileSystem& files) {
  FixedClock clock(ordinaryTime());
  FailingRun run;
  {
    Session session({console, clock, files});
    run.status = runSession(session);
  }
  run.screen = console.screen().substr(std::min(console.screen().size(), startUpScreen().size()));
  run.linesLeft = console.linesLeft();
  return run;
}

TEST(LostResults, AResultsFileThatFillsIsReportedOnceAndResultsReturnToTheScreen) {
  TemporaryDirectory folder;
  folder.write("PAIRS.SYS", kPairs);
  FailingDevices files(folder.path().string(), 100);
  ScriptedConsole console({"USE PAIRS", "MODEL CASE = CONSTANT + X", "STRATUM SET", "OUTPUT RES", "ESTIMATE",
                           "FILENAME", "QUIT"});
  const FailingRun run = runOn(console, files);
  EXPECT_EQ(run.status, 1);
  // The fit's results went to the file until it failed; then the message,
  // and the next results are on the screen.
  EXPECT_EQ(run.screen, kFirstPrompt + kListing + ">>>>Results could not be written to RES.DAT.\r\n>" + kActiveFile +
                            "\r\n>" + kQuit);
  EXPECT_EQ(files.written.size(), 100u);
  EXPECT_EQ(files.written.substr(0, 28), "\r\n      9 records were read.");
}

TEST(LostResults, APrintJobThatFailsIsReportedWhenItEnds) {
  struct Case {
    std::vector<std::optional<std::string>> typed;
    std::string screen;
  };
  const Case cases[] = {
      {{"USE PAIRS", "OUTPUT @", "FILENAME", "OUTPUT *", "SWITCH ON", "QUIT"},
       kFirstPrompt + kListing + ">>>Results could not be written to the printer.\r\n>" + kOn + "\r\n>" + kQuit},
      // QUIT ends the job, and the message comes before the program's last line.
      {{"USE PAIRS", "OUTPUT @", "FILENAME", "QUIT"},
       kFirstPrompt + kListing + ">>>Results could not be written to the printer.\r\n" + kQuit},
      // The end of the keyboard's input ends it too.
      {{"USE PAIRS", "OUTPUT @", "FILENAME"},
       kFirstPrompt + kListing + ">>>Results could not be written to the printer.\r\n" + kQuit},
  };
  for (const Case& c : cases) {
    TemporaryDirectory folder;
    folder.write("PAIRS.SYS", kPairs);
    FailingDevices files(folder.path().string(), 1 << 20);
    ScriptedConsole console(c.typed);
    const FailingRun run = runOn(console, files);
    EXPECT_EQ(run.status, 1) << c.screen;
    EXPECT_EQ(run.screen, c.screen);
    EXPECT_EQ(files.printed, kActiveFile.substr(0, kActiveFile.size() - 2) + "\r\n\r\n") << c.screen;
  }
}

// A screen that takes `room` bytes and then fails, as a full disk or a
// pipe whose reader has gone.
class FailingConsole final : public Console {
 public:
  FailingConsole(std::vector<std::optional<std::string>> typed, std::size_t room)
      : inner_(std::move(typed)), room_(room) {}
  std::optional<std::string> readLine() override { return inner_.readLine(); }
  bool inputClosed() const override { return inner_.inputClosed(); }
  void write(std::string_view bytes) override {
    if (inner_.screen().size() + bytes.size() > room_) failed_ = true;
    if (!failed_) inner_.write(bytes);
  }
  bool failed() const override { return failed_; }
  const std::string& screen() const { return inner_.screen(); }
  int linesLeft() const { return inner_.linesLeft(); }

 private:
  ScriptedConsole inner_;
  std::size_t room_;
  bool failed_ = false;
};

TEST(LostResults, AScreenThatFailsEndsTheProgramWithAFailure) {
  TemporaryDirectory folder;
  folder.write("PAIRS.SYS", kPairs);
  SystemFileSystem files(folder.path().string());
  // Room for the start-up notices, a prompt and a little more: USE fails
  // to show its listing.
  FailingConsole console({"SWITCH ON", "USE PAIRS", "SWITCH OFF", "QUIT"}, startUpScreen().size() + 100);
  const FailingRun run = runOn(console, files);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.screen, kFirstPrompt + kOn + "\r\n>");
  // Nothing was read after the command whose output was lost.
  EXPECT_EQ(run.linesLeft, 2);

  // With room for everything the session ends as ever.
  FailingConsole roomy({"SWITCH ON", "USE PAIRS", "SWITCH OFF", "QUIT"}, 1 << 20);
  EXPECT_EQ(runOn(roomy, files).status, 0);
}

#ifndef _WIN32

TEST(LostResults, AFullStandardOutputEndsTheProgramWithAFailure) {
  TemporaryDirectory folder;
  ChildSetup setup;
  setup.program = builtProgram("pellucida");
  setup.folder = folder.path();
  setup.outputFile = "/dev/full";
  for (const std::string& typed : {std::string("SWITCH ON\nQUIT\n"), std::string("SWITCH ON\n")}) {
    const ChildRun run = runChild(setup, typed);
    EXPECT_EQ(run.exitCode, 1) << typed;
    EXPECT_EQ(run.err, "pellucida: the screen (the standard output) could not be written\n") << typed;
  }
  setup.arguments = {"--help"};
  const ChildRun help = runChild(setup, "");
  EXPECT_EQ(help.exitCode, 1);
  EXPECT_EQ(help.err, "pellucida: the screen (the standard output) could not be written\n");
}

TEST(LostResults, APrintCommandThatFailsIsReported) {
  TemporaryDirectory spooler;
  spooler.write("lpr", "#!/bin/sh\ncat > \"" + spooler.file("printed").string() + "\"\nexit 1\n");
  ::chmod(spooler.file("lpr").c_str(), 0755);
  const char* old = ::getenv("PATH");
  const std::string saved = old ? old : "";
  ::setenv("PATH", (spooler.path().string() + ":" + saved).c_str(), 1);
  SessionHarness harness({"USE PAIRS", "OUTPUT @", "FILENAME", "OUTPUT *", "QUIT"});
  harness.directory().write("PAIRS.SYS", kPairs);
  const int status = harness.run();
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(harness.screenAfterStartUp(),
            kFirstPrompt + kListing + ">>>Results could not be written to the printer.\r\n>" + kQuit);
}

// The names in a folder, sorted.
std::vector<std::string> entriesOf(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Files of this process may grow to `bytes` and no further while it lives:
// a write beyond fails as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST(LostResults, AnOldResultsFileStaysWholeUntilNewResultsReachIt) {
  struct Case {
    const char* batch;
    std::string file;  // what RES.DAT holds, or begins with when it is not whole
    bool whole;
  };
  const Case cases[] = {
      // Nothing of the fit's results reached the file: the old one is as it was.
      {"OUTPUT RES\r\nESTIMATE\r\n", "old results\r\n", true},
      // FILENAME's line took its place; the fit's results stop where the disk is full.
      {"OUTPUT RES\r\nFILENAME\r\nESTIMATE\r\n", " " + kActiveFile + "\r\n", false},
  };
  for (const Case& c : cases) {
    SessionHarness harness({"USE PAIRS", "MODEL CASE = CONSTANT + X", "STRATUM SET", "SUBMIT RUN", "FILENAME", "QUIT"});
    harness.directory().write("PAIRS.SYS", kPairs);
    harness.directory().write("RES.DAT", "old results\r\n");
    harness.directory().write("RUN.CMD", c.batch);
    int status = -1;
    {
      // The fit's results take some 2,500 bytes; the disk holds 1,000.
      const FileSizeLimit fullDisk(1000);
      status = harness.run();
    }
    EXPECT_EQ(status, 1) << c.batch;
    EXPECT_EQ(harness.screenAfterStartUp(), kFirstPrompt + kListing +
                                                ">>>Results could not be written to RES.DAT.\r\n>" + kActiveFile +
                                                "\r\n>" + kQuit)
        << c.batch;
    const std::string results = harness.directory().read("RES.DAT");
    EXPECT_EQ(c.whole ? results : results.substr(0, c.file.size()), c.file) << c.batch;
    EXPECT_LE(results.size(), 1000u) << c.batch;
    EXPECT_EQ(entriesOf(harness.directory().path()), (std::vector<std::string>{"PAIRS.SYS", "RES.DAT", "RUN.CMD"}))
        << c.batch;
  }
}

#endif

}  // namespace
}  // namespace pellucida::testing
