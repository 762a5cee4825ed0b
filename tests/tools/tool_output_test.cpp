// Where the tools' output goes and what becomes of the file it replaces: a
// failing standard output or file is an error, the old file stays whole
// until the new one is, a link is written through, permissions are kept,
// and neither the input nor a pipe or a device is ever taken for an output.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "tools/tool_runner.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#endif

namespace pellucida::testing {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32

const fs::path kSource(PELLUCIDA_SOURCE_DIR);
const std::string kDemoResults = (kSource / "tests/examples/DEMO.expected.DAT").string();

// A matched study of pairs, case first, in rows of four numbers.
std::string studyCsv(int rows) {
  std::string csv = "SET,CASE,AGE,WEIGHT\n";
  for (int r = 0; r < rows; ++r) {
    csv += std::to_string(r / 2 + 1) + "," + std::to_string(r % 2 == 0 ? 1 : 0) + "," + std::to_string(20 + r % 50) +
           "," + std::to_string(50 + r % 40) + ".25\n";
  }
  return csv;
}

// Runs the tool through the shell, after `prelude` (limits, traps).
ToolRun runToolAfter(const ToolFolder& folder, const std::string& prelude, const std::string& tool,
                     const std::vector<std::string>& arguments) {
  ChildSetup setup;
  setup.program = "/bin/sh";
  setup.arguments = {"-c", prelude + "; exec \"$0\" \"$@\"", builtProgram(tool)};
  setup.arguments.insert(setup.arguments.end(), arguments.begin(), arguments.end());
  setup.folder = fs::path(folder.file("."));
  const ChildRun child = runChild(setup, "");
  return {child.exitCode, child.out, child.err};
}

unsigned permissionsOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return static_cast<unsigned>(status.st_mode & 0777);
}

TEST(ToolOutput, AStandardOutputThatFailsIsAnError) {
  ToolFolder folder;
  writeFile(folder.file("in.csv"), "pair,status,exposed\nP1,1,Yes\nP1,0,No\n");
  ASSERT_EQ(folder.run("csv2sys", {"--code-text", "in.csv", "DATA.SYS"}).exitCode, 0);
  struct FullCase {
    const char* tool;
    std::vector<std::string> arguments;
  };
  const FullCase cases[] = {
      {"sys2csv", {"DATA.SYS"}},
      {"fit2csv", {kDemoResults}},
      {"fit2csv", {"--json", kDemoResults}},
      {"forestplot", {kDemoResults}},
      // The legend goes to the standard output after the file is written.
      {"csv2sys", {"--code-text", "in.csv", "AGAIN.SYS"}},
      {"csv2sys", {"--help"}},
      {"sys2csv", {"--version"}},
      {"fit2csv", {"--help"}},
      {"forestplot", {"--version"}},
  };
  for (const FullCase& c : cases) {
    ChildSetup setup;
    setup.program = builtProgram(c.tool);
    setup.arguments = c.arguments;
    setup.folder = fs::path(folder.file("."));
    setup.outputFile = "/dev/full";
    const ChildRun run = runChild(setup, "");
    EXPECT_EQ(run.exitCode, 1) << c.tool << " " << c.arguments.front();
    EXPECT_EQ(run.err, std::string(c.tool) + ": cannot write to the standard output: No space left on device\n")
        << c.tool << " " << c.arguments.front();
  }
}

// A file that cannot grow (the shell's file size limit, its signal ignored)
// fails the write: the old file keeps its contents and no new file is left.
TEST(ToolOutput, AFailedWriteLeavesTheOldFileWhole) {
  ToolFolder folder;
  writeFile(folder.file("in.csv"), studyCsv(200));
  ASSERT_EQ(folder.run("csv2sys", {"in.csv", "DATA.SYS"}).exitCode, 0);
  writeFile(folder.file("OUT.SYS"), "the old contents");
  writeFile(folder.file("out.csv"), "the old contents");
  struct LimitCase {
    const char* tool;
    std::vector<std::string> arguments;
    const char* output;
  };
  const LimitCase cases[] = {
      {"csv2sys", {"in.csv", "OUT.SYS"}, "OUT.SYS"},
      {"sys2csv", {"DATA.SYS", "out.csv"}, "out.csv"},
      {"fit2csv", {kDemoResults, "out.csv"}, "out.csv"},
  };
  for (const LimitCase& c : cases) {
    const ToolRun run = runToolAfter(folder, "trap '' XFSZ; ulimit -f 0", c.tool, c.arguments);
    EXPECT_EQ(run.exitCode, 1) << c.tool;
    EXPECT_EQ(run.err, std::string(c.tool) + ": cannot write " + c.output + ": File too large\n") << c.tool;
    EXPECT_EQ(readFile(folder.file(c.output)), "the old contents") << c.tool;
  }
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"DATA.SYS", "OUT.SYS", "in.csv", "out.csv"}));
}

TEST(ToolOutput, TheReplacedFileKeepsItsPermissions) {
  for (const unsigned mode : {0600u, 0640u, 0664u}) {
    ToolFolder folder;
    writeFile(folder.file("in.csv"), studyCsv(4));
    writeFile(folder.file("OUT.SYS"), "old");
    writeFile(folder.file("out.csv"), "old");
    ASSERT_EQ(::chmod(fs::path(folder.file("OUT.SYS")).c_str(), mode), 0);
    ASSERT_EQ(::chmod(fs::path(folder.file("out.csv")).c_str(), mode), 0);
    ASSERT_EQ(runToolAfter(folder, "umask 022", "csv2sys", {"in.csv", "OUT.SYS"}).exitCode, 0);
    ASSERT_EQ(runToolAfter(folder, "umask 022", "sys2csv", {"OUT.SYS", "out.csv"}).exitCode, 0);
    EXPECT_EQ(permissionsOf(folder.file("OUT.SYS")), mode);
    EXPECT_EQ(permissionsOf(folder.file("out.csv")), mode);
    EXPECT_EQ(readFile(folder.file("out.csv")), studyCsv(4));
  }
  // A new file has what the umask leaves.
  ToolFolder folder;
  writeFile(folder.file("in.csv"), studyCsv(4));
  ASSERT_EQ(runToolAfter(folder, "umask 027", "csv2sys", {"in.csv", "NEW.SYS"}).exitCode, 0);
  EXPECT_EQ(permissionsOf(folder.file("NEW.SYS")), 0640u);
}

TEST(ToolOutput, ASymbolicLinkIsWrittenThrough) {
  ToolFolder folder;
  writeFile(folder.file("in.csv"), studyCsv(4));
  fs::create_directory(folder.file("data"));
  writeFile(folder.file("data/REAL.SYS"), "old");
  ASSERT_EQ(::chmod(fs::path(folder.file("data/REAL.SYS")).c_str(), 0600), 0);
  fs::create_symlink("data/REAL.SYS", folder.file("OUT.SYS"));
  // A link to nothing yet makes its target.
  fs::create_symlink("data/NEW.SYS", folder.file("LATER.SYS"));
  const ToolRun run = folder.run("csv2sys", {"in.csv", "OUT.SYS"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_EQ(folder.run("csv2sys", {"in.csv", "LATER.SYS"}).exitCode, 0);
  EXPECT_TRUE(fs::is_symlink(folder.file("OUT.SYS")));
  EXPECT_EQ(fs::read_symlink(folder.file("OUT.SYS")), fs::path("data/REAL.SYS"));
  EXPECT_TRUE(fs::is_symlink(folder.file("LATER.SYS")));
  EXPECT_EQ(permissionsOf(folder.file("data/REAL.SYS")), 0600u);
  const ToolRun back = folder.run("sys2csv", {"data/REAL.SYS"});
  EXPECT_EQ(back.out, studyCsv(4));
  EXPECT_EQ(readFile(folder.file("data/NEW.SYS")), readFile(folder.file("data/REAL.SYS")));
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"LATER.SYS", "OUT.SYS", "data", "in.csv"}));
}

// Atomic replacement puts a new file under the name: another name of the
// old file keeps the old contents, and the user is told.
TEST(ToolOutput, AnotherNameOfTheOldFileKeepsItsContentsAndIsNoted) {
  ToolFolder folder;
  writeFile(folder.file("in.csv"), studyCsv(4));
  writeFile(folder.file("OUT.SYS"), "old");
  fs::create_hard_link(folder.file("OUT.SYS"), folder.file("COPY.SYS"));
  const ToolRun run = folder.run("csv2sys", {"in.csv", "OUT.SYS"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "csv2sys: note: OUT.SYS had another name (a hard link), which keeps the old contents\n");
  EXPECT_EQ(readFile(folder.file("COPY.SYS")), "old");
  EXPECT_EQ(folder.run("sys2csv", {"OUT.SYS"}).out, studyCsv(4));
}

TEST(ToolOutput, TheInputIsNeverTheOutput) {
  ToolFolder folder;
  writeFile(folder.file("in.csv"), studyCsv(4));
  ASSERT_EQ(folder.run("csv2sys", {"in.csv", "DATA.SYS"}).exitCode, 0);
  const std::string sys = readFile(folder.file("DATA.SYS"));
  fs::create_hard_link(folder.file("in.csv"), folder.file("ALIAS.SYS"));
  fs::create_symlink("DATA.SYS", folder.file("LINK.SYS"));
  struct SameCase {
    const char* tool;
    std::vector<std::string> arguments;
    const char* err;
  };
  const SameCase cases[] = {
      {"csv2sys", {"in.csv", "in.csv"}, "csv2sys: cannot write in.csv: it is the input file\n"},
      {"csv2sys", {"in.csv", "ALIAS.SYS"}, "csv2sys: cannot write ALIAS.SYS: it is the input file\n"},
      {"csv2sys", {"ALIAS.SYS", "./in.csv"}, "csv2sys: cannot write ./in.csv: it is the input file\n"},
      {"sys2csv", {"DATA.SYS", "./DATA.SYS"}, "sys2csv: cannot write ./DATA.SYS: it is the input file\n"},
      {"sys2csv", {"LINK.SYS", "DATA.SYS"}, "sys2csv: cannot write DATA.SYS: it is the input file\n"},
      {"fit2csv", {"DATA.SYS", "DATA.SYS"}, "fit2csv: cannot write DATA.SYS: it is the input file\n"},
      {"forestplot", {"DATA.SYS", "LINK.SYS"}, "forestplot: cannot write LINK.SYS: it is the input file\n"},
  };
  for (const SameCase& c : cases) {
    const ToolRun run = folder.run(c.tool, c.arguments);
    EXPECT_EQ(run.exitCode, 1) << c.tool << " " << c.arguments.back();
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_EQ(readFile(folder.file("in.csv")), studyCsv(4));
  EXPECT_EQ(readFile(folder.file("DATA.SYS")), sys);
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"ALIAS.SYS", "DATA.SYS", "LINK.SYS", "in.csv"}));
}

// Only names in the test's own folder are ever given as outputs: a tool
// that replaced a device by a file must not be able to replace the
// system's own.
TEST(ToolOutput, APipeADeviceOrAFolderIsNoOutput) {
  ToolFolder folder;
  writeFile(folder.file("in.csv"), studyCsv(4));
  ASSERT_EQ(folder.run("csv2sys", {"in.csv", "DATA.SYS"}).exitCode, 0);
  ASSERT_EQ(::mkfifo(fs::path(folder.file("PIPE.SYS")).c_str(), 0600), 0);
  fs::create_directory(folder.file("FOLDER.SYS"));
  // A device like the system's null device, where the system lets a test make one.
  const bool device = ::mknod(fs::path(folder.file("NULL.SYS")).c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  struct NoOutputCase {
    const char* tool;
    std::vector<std::string> arguments;
    const char* err;
    bool needsDevice;
  };
  const NoOutputCase cases[] = {
      {"csv2sys", {"in.csv", "PIPE.SYS"}, "csv2sys: cannot write PIPE.SYS: it is a named pipe, not a regular file\n",
       false},
      {"csv2sys", {"in.csv", "FOLDER.SYS"}, "csv2sys: cannot write FOLDER.SYS: it is a folder, not a regular file\n",
       false},
      {"csv2sys", {"in.csv", "NULL.SYS"}, "csv2sys: cannot write NULL.SYS: it is a device, not a regular file\n", true},
      {"sys2csv", {"DATA.SYS", "PIPE.SYS"}, "sys2csv: cannot write PIPE.SYS: it is a named pipe, not a regular file\n",
       false},
      {"fit2csv", {kDemoResults, "NULL.SYS"}, "fit2csv: cannot write NULL.SYS: it is a device, not a regular file\n",
       true},
      {"forestplot", {kDemoResults, "PIPE.SYS"},
       "forestplot: cannot write PIPE.SYS: it is a named pipe, not a regular file\n", false},
  };
  for (const NoOutputCase& c : cases) {
    if (c.needsDevice && !device) continue;
    const ToolRun run = folder.run(c.tool, c.arguments);
    EXPECT_EQ(run.exitCode, 1) << c.tool << " " << c.arguments.back();
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_TRUE(fs::is_fifo(folder.file("PIPE.SYS")));
  EXPECT_TRUE(fs::is_empty(folder.file("FOLDER.SYS")));
  std::vector<std::string> entries = {"DATA.SYS", "FOLDER.SYS", "PIPE.SYS", "in.csv"};
  if (device) {
    EXPECT_TRUE(fs::is_character_file(folder.file("NULL.SYS")));
    entries.insert(entries.begin() + 2, "NULL.SYS");
  }
  EXPECT_EQ(folder.entries(), entries);
}

// TERM or INT while the new file is being written removes it; the old file
// stays as it was, and the tool ends by the signal.
TEST(ToolOutput, TermAndIntLeaveNoNewFileBehind) {
  ToolFolder folder;
  // Enough rows that the new file exists for a good part of a second.
  writeFile(folder.file("in.csv"), studyCsv(2000000));
  const std::string program = builtProgram("csv2sys");
  for (const int signal : {SIGTERM, SIGINT}) {
    // On a loaded machine the converter may finish between the sight of
    // its new file and the signal: such a run proves nothing, and is run
    // again.
    bool interrupted = false;
    for (int attempt = 0; attempt < 5 && !interrupted; ++attempt) {
      writeFile(folder.file("OUT.SYS"), "old");
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        if (::chdir(fs::path(folder.file(".")).c_str()) != 0) ::_exit(127);
        ::execl(program.c_str(), program.c_str(), "in.csv", "OUT.SYS", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      bool seen = false;
      int status = 0;
      for (int wait = 0; wait < 60000 && !seen; ++wait) {
        for (const std::string& name : folder.entries()) seen = seen || name.starts_with("OUT.SYS.");
        if (!seen && ::waitpid(child, &status, WNOHANG) == child) break;
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_TRUE(seen) << "the new file never appeared";
      ::kill(child, signal);
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
      interrupted = true;
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << ": status " << status;
      EXPECT_EQ(folder.entries(), (std::vector<std::string>{"OUT.SYS", "in.csv"})) << signal;
      EXPECT_EQ(readFile(folder.file("OUT.SYS")), "old") << signal;
    }
    EXPECT_TRUE(interrupted) << "the converter finished before every signal " << signal;
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define PELLUCIDA_TOOLS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELLUCIDA_TOOLS_SANITIZED 1
#endif
#endif

// The converter holds the values as doubles, not the text as many small
// strings: a million rows of four columns (32 MB of doubles, an 18 MB CSV
// file) take well under 160 MB. A refused allocation is a message.
TEST(ToolOutput, TheConverterNeedsLittleMoreMemoryThanItsValues) {
#ifdef PELLUCIDA_TOOLS_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory counts in the peak, and they refuse a limit on address space";
#else
  ToolFolder folder;
  writeFile(folder.file("in.csv"), studyCsv(1000000));
  const ToolRun run = folder.run("csv2sys", {"in.csv", "OUT.SYS"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_GT(run.peakKilobytes, 0);
  EXPECT_LT(run.peakKilobytes, 160 * 1024) << "peak resident memory in kilobytes";

  const ToolRun capped = runToolAfter(folder, "ulimit -v 40000", "csv2sys", {"in.csv", "CAPPED.SYS"});
  EXPECT_EQ(capped.exitCode, 1);
  EXPECT_EQ(capped.err,
            "csv2sys: not enough memory: the system refused the memory that the data need; nothing was written\n");
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"OUT.SYS", "in.csv"}));
#endif
}

#endif  // _WIN32

TEST(ToolOutput, EveryToolShowsItsVersion) {
  ToolFolder folder;
  struct VersionCase {
    const char* tool;
    const char* line;
  };
  const VersionCase cases[] = {
      {"csv2sys", "csv2sys, Data Files for PELLUCIDA, Version 1.00\n"},
      {"sys2csv", "sys2csv, PELLUCIDA Data Files as CSV, Version 1.00\n"},
      {"fit2csv", "fit2csv, PELLUCIDA Fits as Data, Version 1.00\n"},
      {"forestplot", "forestplot, Forest Plots of PELLUCIDA Fits, Version 1.00\n"},
  };
  for (const VersionCase& c : cases) {
    const ToolRun run = folder.run(c.tool, {"--version"});
    EXPECT_EQ(run.exitCode, 0) << c.tool;
    EXPECT_EQ(run.out, c.line);
    EXPECT_EQ(run.err, "") << c.tool;
    const ToolRun help = folder.run(c.tool, {"--help"});
    EXPECT_NE(help.out.find("  --version  "), std::string::npos) << c.tool;
  }
}

}  // namespace
}  // namespace pellucida::testing
