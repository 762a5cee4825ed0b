// A file that the system cannot read to its end (an input/output error, a
// share gone away) is no file that ends there: the data file is called
// unreadable or damaged, the batch file stops, and a notice on the
// standard error names the file and the system's reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "session/session_control.h"
#include "support/failing_source.h"
#include "support/screen_text.h"
#include "support/session_harness.h"
#include "support/sys_fixture.h"

namespace pellucida::testing {
namespace {

// The files of a folder, and files whose reads fail after so many bytes.
class FailingFiles final : public FileSystem {
 public:
  explicit FailingFiles(const std::string& folder) : inner_(folder) {}
  void failAfter(const std::string& name, std::string bytes, std::size_t readable) {
    failing_[name] = {std::move(bytes), readable};
  }
  std::unique_ptr<ByteSource> openForReading(std::string_view name) override {
    const auto found = failing_.find(std::string(name));
    if (found == failing_.end()) return inner_.openForReading(name);
    return std::make_unique<FailingByteSource>(found->second.first, found->second.second);
  }
  FileExists exists(std::string_view name) override { return inner_.exists(name); }
  std::unique_ptr<ByteSink> openForWriting(std::string_view name) override { return inner_.openForWriting(name); }
  std::unique_ptr<ByteSink> openPrinter() override { return nullptr; }

 private:
  SystemFileSystem inner_;
  std::map<std::string, std::pair<std::string, std::size_t>> failing_;
};

struct FailingRun {
  std::string screen;  // after start-up
  std::string errors;
  bool printIterations = false;
  bool baseModelFitted = false;
};

FailingRun runOn(FailingFiles& files, std::vector<std::optional<std::string>> typed) {
  ScriptedConsole console(std::move(typed));
  FixedClock clock(ordinaryTime());
  CapturedErrors errors;
  FailingRun run;
  {
    Session session({console, clock, files, nullptr, &errors});
    runSession(session);
    run.printIterations = session.printIterations;
    run.baseModelFitted = session.baseModelFitted;
  }
  run.screen = console.screen().substr(std::min(console.screen().size(), startUpScreen().size()));
  run.errors = errors.text();
  return run;
}

// Ten cases of three 8-byte values: records of 24 bytes, 26 with their
// length bytes, before the end mark.
const std::string kData = sysFile({"Y", "STRATUM", "X"}, {{1, 1, 2.5}, {0, 1, 1.0}, {0, 1, 3.0}, {1, 2, 1.5}, {0, 2, 0.5},
                                                          {1, 3, 0.2}, {0, 3, 1.1}, {0, 3, 0.7}, {1, 4, 2.0}, {0, 4, 1.0}});
const std::size_t kFirstCase = kData.size() - 1 - 10 * 26;

TEST(ReadFailures, ADataFileThatCannotBeReadIsUnreadableOrDamagedWithTheReason) {
  const std::string notice = "pellucida: the system could not read the file DATA.SYS: Input/output error.\n";
  const struct {
    const char* name;
    std::size_t readable;
    std::vector<std::optional<std::string>> typed;
    std::string screen;
    std::string errors;
  } kFailures[] = {
      {"in the names", 20, {"USE DATA", "NAMES", "QUIT"},
       kFirstPrompt + "The file is not a readable .SYS file.\r\n>There is no active file.\r\n>" + kQuit, notice},
      {"in the seventh case record, from a batch", kFirstCase + 6 * 26 + 11,
       {"USE DATA", "STRATUM STRATUM", "MODEL Y = CONSTANT + X", "SUBMIT RUN", "QUIT"},
       "The active file is damaged at record 7.\r\n>" + kQuit, notice},
      {"after the end mark", kData.size(),
       {"USE DATA", "STRATUM STRATUM", "MODEL Y = CONSTANT + X", "SUBMIT RUN", "QUIT"},
       "The active file is damaged at record 11.\r\n>" + kQuit, notice},
  };
  for (const auto& failure : kFailures) {
    SCOPED_TRACE(failure.name);
    TemporaryDirectory folder;
    folder.write("RUN.CMD", "ESTIMATE\r\nSWITCH ON\r\n");
    FailingFiles files(folder.path().string());
    files.failAfter("DATA.SYS", kData, failure.readable);
    const FailingRun run = runOn(files, failure.typed);
    EXPECT_TRUE(run.screen.ends_with(failure.screen)) << run.screen;
    EXPECT_EQ(run.errors, failure.errors);
    // The batch ended at the error.
    EXPECT_FALSE(run.printIterations);
    EXPECT_FALSE(run.baseModelFitted);
  }

  // Read whole, the same file is fitted and nothing is said.
  TemporaryDirectory folder;
  folder.write("DATA.SYS", kData);
  FailingFiles files(folder.path().string());
  const FailingRun whole = runOn(files, {"USE DATA", "STRATUM STRATUM", "MODEL Y = CONSTANT + X", "ESTIMATE", "QUIT"});
  EXPECT_TRUE(whole.baseModelFitted);
  EXPECT_EQ(whole.errors, "");
}

// The lines read before the failure run; the line it cut does not, and
// neither does anything after it; the keyboard takes over, as at the end
// of a batch, and the notice says why.
TEST(ReadFailures, ABatchFileThatCannotBeReadStopsThereWithTheReason) {
  const std::string text = "SWITCH ON\r\nSWITCH OFF\r\nSWITCH ON\r\nLEVEL 90\r\n";
  const std::string notice =
      "pellucida: the system could not read the batch file RUN.CMD: Input/output error. The batch ended there: the "
      "rest of the file was not run.\n";
  const struct {
    std::size_t readable;
    std::string screen;
  } kFailures[] = {
      {0, kFirstPrompt + ">" + kQuit},
      {11, kFirstPrompt + kOn + "\r\n>" + kQuit},
      {25, kFirstPrompt + kOn + "\r\n" + kOff + "\r\n>" + kQuit},  // in the third line, at its N
      {33, kFirstPrompt + kOn + "\r\n" + kOff + "\r\n>" + kQuit},  // before the third line's LF
  };
  for (const auto& failure : kFailures) {
    SCOPED_TRACE(failure.readable);
    TemporaryDirectory folder;
    FailingFiles files(folder.path().string());
    files.failAfter("RUN.CMD", text, failure.readable);
    const FailingRun run = runOn(files, {"SUBMIT RUN", "QUIT"});
    EXPECT_EQ(run.screen, failure.screen);
    EXPECT_EQ(run.errors, notice);
  }
  // Read to its end, the whole batch runs and nothing is said.
  TemporaryDirectory folder;
  folder.write("RUN.CMD", text);
  FailingFiles files(folder.path().string());
  const FailingRun whole = runOn(files, {"SUBMIT RUN", "QUIT"});
  EXPECT_EQ(whole.screen, kFirstPrompt + kOn + "\r\n" + kOff + "\r\n" + kOn + "\r\n>" + kQuit);
  EXPECT_EQ(whole.errors, "");
}

#ifdef __linux__
// The program on real files whose reads fail: links to the memory of the
// process itself, a regular file whose first page is never mapped.
TEST(ReadFailures, TheProgramNamesTheFilesTheSystemCannotRead) {
  TemporaryDirectory folder;
  std::filesystem::create_symlink("/proc/self/mem", folder.file("MEM.SYS"));
  std::filesystem::create_symlink("/proc/self/mem", folder.file("MEM.CMD"));
  const ProgramRun run = runProgram(folder, "USE MEM\nSUBMIT MEM\nQUIT\n", "", true);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.screen.find(">The file is not a readable .SYS file.\r\n>>"), std::string::npos) << run.screen;
  EXPECT_EQ(run.errors,
            "pellucida: the system could not read the file MEM.SYS: Input/output error.\n"
            "pellucida: the system could not read the batch file MEM.CMD: Input/output error. The batch ended there: "
            "the rest of the file was not run.\n");
}
#endif

}  // namespace
}  // namespace pellucida::testing
