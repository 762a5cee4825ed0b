// SUBMIT and batch reading; OUTPUT and its question.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#include <winspool.h>
#else
#include <stdlib.h>
#endif

#include <filesystem>
#include <fstream>

#include "support/screen_text.h"
#include "support/session_harness.h"
#include "support/sys_fixture.h"

namespace pellucida::testing {
namespace {

// The question OUTPUT puts when the named .DAT file already exists; it ends with no line end,
// because the typed Enter moves the screen on, so in the expected screens a repeated question or
// the next prompt follows it directly.
const std::string kQuestion = "File already exists.\r\nDo you want to write over it?  (Y or N):  ";

// Runs the typed lines in a folder holding the given files; returns the
// screen after start-up.
struct SessionRun {
  // The folder is filled before run is called, so SUBMIT and OUTPUT find the files. The whole
  // session runs inside the constructor: every test only inspects the screen, the files and the
  // session once QUIT or the end of the typed lines has stopped it.
  SessionRun(std::vector<std::pair<std::string, std::string>> files, std::vector<std::optional<std::string>> typed)
      : harness(std::move(typed)) {
    for (const auto& [name, bytes] : files) harness.directory().write(name, bytes);
    status = harness.run();
  }
  // The start-up text is left out, so every expected screen begins with kFirstPrompt.
  std::string screen() const { return harness.screenAfterStartUp(); }
  std::string file(const std::string& name) const { return harness.directory().read(name); }
  SessionHarness harness;
  int status = -1;
};

// Lines read from a batch get no prompt: only "\r\n" stands between the two messages, and the ">"
// before QUIT shows that reading has gone back to the keyboard.
TEST(Submit, RunsTheFileWithoutPromptsThenReturnsToTheKeyboard) {
  SessionRun run({{"RUN.CMD", "SWITCH ON\r\nSWITCH OFF\r\n"}}, {"SUBMIT RUN", "QUIT"});
  EXPECT_EQ(run.screen(), kFirstPrompt + kOn + "\r\n" + kOff + "\r\n>" + kQuit);
}

TEST(Submit, LineEndsLastLineAndEndOfFileBytes) {
  // CR LF, a bare LF, no end on the last line, two Ctrl+Z bytes and a NUL; the NUL is appended
  // apart because a literal's own NUL would end the const char* constructor. All three commands
  // run, so the trailing bytes make no fourth line.
  const std::string text = std::string("SWITCH ON\r\nSWITCH OFF\nSWITCH ON\x1a\x1a") + '\0';
  SessionRun run({{"RUN.CMD", text}}, {"SUBMIT RUN", "QUIT"});
  EXPECT_EQ(run.screen(), kFirstPrompt + kOn + "\r\n" + kOff + "\r\n" + kOn + "\r\n>" + kQuit);
}

TEST(Submit, AnErrorEndsTheBatch) {
  // FOO stops the batch before SWITCH OFF, so printIterations is still true from SWITCH ON.
  SessionRun run({{"RUN.CMD", "SWITCH ON\nFOO\nSWITCH OFF\n"}}, {"SUBMIT RUN", "QUIT"});
  EXPECT_EQ(run.screen(), kFirstPrompt + kOn + "\r\nError in command line.\r\n>" + kQuit);
  EXPECT_TRUE(run.harness.session().printIterations);
}

TEST(Submit, AReaderMessageEndsTheBatch) {
  // The reader's refusal of the label 9AB ends the batch before SWITCH ON, so printIterations
  // stays false.
  SessionRun run({{"RUN.CMD", "STRATUM 9AB\nSWITCH ON\n"}}, {"SUBMIT RUN", "QUIT"});
  EXPECT_EQ(run.screen(), kFirstPrompt + "Illegal label for variable  1:  9AB         \r\n>" + kQuit);
  EXPECT_FALSE(run.harness.session().printIterations);
}

TEST(Submit, ANestedSubmitReplacesTheBatch) {
  // OTHER's SWITCH OFF is printed, and RUN's own SWITCH ON after the nested SUBMIT never runs: the
  // next thing on the screen is the keyboard prompt for QUIT.
  SessionRun run({{"RUN.CMD", "SUBMIT OTHER\nSWITCH ON\n"}, {"OTHER.CMD", "SWITCH OFF\n"}}, {"SWITCH ON", "SUBMIT RUN", "QUIT"});
  EXPECT_EQ(run.screen(), kFirstPrompt + kOn + "\r\n>" + kOff + "\r\n>" + kQuit);
}

TEST(Submit, AMissingFileIsAnError) {
  SessionRun run({}, {"SUBMIT NOSUCH", "QUIT"});
  EXPECT_EQ(run.screen(), kFirstPrompt + "No such .CMD file.\r\n>" + kQuit);
  // A nested SUBMIT of a missing file ends the batch as well.
  SessionRun nested({{"RUN.CMD", "SUBMIT NOSUCH\nSWITCH ON\n"}}, {"SUBMIT RUN", "QUIT"});
  EXPECT_EQ(nested.screen(), kFirstPrompt + "No such .CMD file.\r\n>" + kQuit);
}

TEST(Submit, TheQualifierIsAlwaysAppendedAndCaseIsFoundOnDisk) {
  // ".CMD" is added even when it was typed, so RUN.CMD is looked for under a doubled qualifier and
  // not found. The lower-case case is typed as "run", upper-cased to RUN, and still matched
  // against run.cmd on disk.
  SessionRun qualified({{"RUN.CMD", "SWITCH ON\n"}}, {"SUBMIT RUN.CMD", "QUIT"});
  EXPECT_EQ(qualified.screen(), kFirstPrompt + "No such .CMD file.\r\n>" + kQuit);
  SessionRun lower({{"run.cmd", "SWITCH ON\n"}}, {"submit run", "QUIT"});
  EXPECT_EQ(lower.screen(), kFirstPrompt + kOn + "\r\n>" + kQuit);
}

TEST(Submit, QuitInsideABatchEndsTheProgram) {
  // QUIT inside the batch stops the program at once: SWITCH OFF is never run and the typed HELP is
  // never read.
  SessionRun run({{"RUN.CMD", "SWITCH ON\nQUIT\nSWITCH OFF\n"}}, {"SUBMIT RUN", "HELP"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.screen(), kFirstPrompt + kOn + "\r\n" + kQuit);
}

TEST(Output, ANewFileIsCreatedAndClosedByOutputStar) {
  // The lower-case name becomes RES.DAT, and OUTPUT * puts results back on the screen.
  SessionRun run({}, {"output res", "OUTPUT *", "QUIT"});
  EXPECT_EQ(run.screen(), kFirstPrompt + ">>" + kQuit);
  EXPECT_TRUE(run.harness.directory().exists("RES.DAT"));
  EXPECT_EQ(run.harness.session().resultsDestination, &run.harness.session().screen);
}

TEST(Output, AnExistingFileAsksUntilYesOrNo) {
  // "maybe" and an empty line answer neither yes nor no, so the question is put three times before
  // "yes" is taken; the old file is then emptied.
  SessionRun yes({{"RES.DAT", "old results\r\n"}}, {"OUTPUT RES", "maybe", "", "yes", "QUIT"});
  EXPECT_EQ(yes.screen(), kFirstPrompt + kQuestion + kQuestion + kQuestion + ">" + kQuit);
  EXPECT_EQ(yes.file("RES.DAT"), "");  // written over, nothing old left

  // "n" leaves the old bytes in place and results stay on the screen.
  SessionRun no({{"RES.DAT", "old results\r\n"}}, {"OUTPUT RES", "n", "QUIT"});
  EXPECT_EQ(no.screen(), kFirstPrompt + kQuestion + ">" + kQuit);
  EXPECT_EQ(no.file("RES.DAT"), "old results\r\n");
  EXPECT_EQ(no.harness.session().resultsDestination, &no.harness.session().screen);
}

TEST(Output, AnEndOfKeyboardInputAnswersNo) {
  // The typed lines end while the question waits, and the missing answer counts as No: the file
  // keeps its bytes.
  SessionRun run({{"RES.DAT", "old results\r\n"}}, {"OUTPUT RES"});
  EXPECT_EQ(run.file("RES.DAT"), "old results\r\n");
}

TEST(Output, InsideABatchTheFileIsWrittenOverWithoutAQuestion) {
  SessionRun run({{"RES.DAT", "old results\r\n"}, {"RUN.CMD", "OUTPUT RES\n"}}, {"SUBMIT RUN", "QUIT"});
  EXPECT_EQ(run.screen(), kFirstPrompt + ">" + kQuit);
  EXPECT_EQ(run.file("RES.DAT"), "");
}

TEST(Output, AFolderIsRefusedBeforeTheQuestion) {
  // The Y typed after it is no answer but a command of its own.
  SessionHarness harness({"OUTPUT D", "Y", "QUIT"});
  // A folder carrying the name the results file would take.
  std::filesystem::create_directory(harness.directory().file("D.DAT"));
  EXPECT_EQ(harness.run(), 0);
  EXPECT_EQ(harness.screenAfterStartUp(),
            kFirstPrompt + "Problem with output filename.\r\n>Error in command line.\r\n>" + kQuit);
  EXPECT_TRUE(std::filesystem::is_directory(harness.directory().file("D.DAT")));
}

// A results file that is the active data file under another name (a
// symbolic or a hard link) would put the results in place of the data: it
// is refused before the question, in a batch too, and results stay on the
// screen. The same holds when the results file was chosen first and USE
// then makes the file it leads to the active file: the results file, which
// holds nothing yet, is given up. Another file with the same bytes is no
// such file.
TEST(Output, TheActiveFileUnderAnotherNameIsRefused) {
  // Four records of Y, S and X in two strata; the test only needs a valid active file to link to.
  const std::string data = sysFile({"Y", "S", "X"}, {{1, 1, 2.0}, {0, 1, 1.0}, {1, 2, 1.5}, {0, 2, 2.5}});
  const std::string refused = "The output file is the active file.\r\n";
  const struct {
    const char* name;
    bool symbolic;
    std::vector<std::optional<std::string>> typed;
    const char* batch;
  } kLinks[] = {
      {"a symbolic link", true, {"USE DATA", "OUTPUT LINK", "FILENAME", "QUIT"}, ""},
      {"a hard link", false, {"USE DATA", "OUTPUT LINK", "FILENAME", "QUIT"}, ""},
      {"a symbolic link, from a batch", true, {"USE DATA", "SUBMIT RUN", "QUIT"}, "OUTPUT LINK\r\nFILENAME\r\n"},
      {"a hard link, from a batch", false, {"USE DATA", "SUBMIT RUN", "QUIT"}, "OUTPUT LINK\r\nFILENAME\r\n"},
      {"a symbolic link chosen before USE", true, {"OUTPUT LINK", "Y", "USE DATA", "FILENAME", "QUIT"}, ""},
      {"a hard link chosen before USE", false, {"OUTPUT LINK", "Y", "USE DATA", "FILENAME", "QUIT"}, ""},
      {"a symbolic link chosen before USE, from a batch", true, {"SUBMIT RUN", "QUIT"},
       "OUTPUT LINK\r\nUSE DATA\r\nFILENAME\r\n"},
  };
  for (const auto& link : kLinks) {
    SCOPED_TRACE(link.name);
    SessionHarness harness(link.typed);
    harness.directory().write("DATA.SYS", data);
    harness.directory().write("RUN.CMD", link.batch);
    std::error_code made;
    // LINK.DAT is made as a symbolic link or as a hard link to DATA.SYS, to match the case.
    if (link.symbolic) {
      std::filesystem::create_symlink("DATA.SYS", harness.directory().file("LINK.DAT"), made);
    } else {
      std::filesystem::create_hard_link(harness.directory().file("DATA.SYS"), harness.directory().file("LINK.DAT"),
                                        made);
    }
    // Some file systems allow no links of one kind or the other; the test is then skipped.
    if (made) GTEST_SKIP() << "no link can be made here: " << made.message();
    EXPECT_EQ(harness.run(), 0);
    const std::string screen = harness.screenAfterStartUp();
    // The refusal, then FILENAME's line on the screen, where results stay.
    const bool batch = std::string_view(link.batch).size() > 0;
    // From the keyboard a ">" prompt stands between the refusal and FILENAME's line; from a batch
    // nothing does.
    EXPECT_NE(screen.find(refused + (batch ? "" : ">") + "The active file is DATA"), std::string::npos) << screen;
    // Asked only where the file was not yet the active one.
    const bool chosenFirst = link.typed.front() == "OUTPUT LINK" || std::string_view(link.batch).starts_with("OUTPUT LINK\r\nUSE");
    EXPECT_EQ(screen.find("File already exists.") != std::string::npos, chosenFirst && !batch);
    // In every case the same explanation goes to the error stream, naming both the link and the
    // active file.
    EXPECT_EQ(harness.errors(),
              "pellucida: LINK.DAT is another name (a link) of the active file DATA.SYS: results written to it would "
              "replace the data. Results stay on the screen; OUTPUT another name to keep them in a file.\n");
    EXPECT_EQ(harness.session().resultsDestination, &harness.session().screen);
    // The data survive under both names, and the link is still of the kind it was made as.
    EXPECT_EQ(harness.directory().read("DATA.SYS"), data);
    EXPECT_EQ(harness.directory().read("LINK.DAT"), data);
    EXPECT_EQ(std::filesystem::is_symlink(harness.directory().file("LINK.DAT")), link.symbolic);
  }

  // A copy of the data is another file: written over after the question.
  SessionRun copy({{"DATA.SYS", data}, {"COPY.DAT", data}}, {"USE DATA", "OUTPUT COPY", "Y", "FILENAME", "QUIT"});
  EXPECT_NE(copy.screen().find(kQuestion), std::string::npos);
  // FILENAME's line is padded to 79 characters: " The active file is " holds 20, so DATA takes 4 +
  // 55 blanks, where D took 1 + 58.
  EXPECT_EQ(copy.file("COPY.DAT"), " The active file is DATA" + std::string(55, ' ') + "\r\n\r\n");
  EXPECT_EQ(copy.file("DATA.SYS"), data);
}

TEST(Output, AtWithMoreCharactersIsAFileName) {
  // Only "@" alone is the printer; with more characters after it, "@A" is a file name like any
  // other.
  SessionRun run({}, {"OUTPUT @A", "QUIT"});
  EXPECT_TRUE(run.harness.directory().exists("@A.DAT"));
}

TEST(Output, RefusedNamesLeaveResultsOnTheScreen) {
  // A name the file system refuses outright (a component over 255 bytes),
  // and one that cannot be created (a folder that is a file).
  std::vector<std::optional<std::string>> typed = {"OUTPUT RES", "OUTPUT " + std::string(72, 'A') + ","};
  for (int i = 0; i < 3; ++i) typed.push_back(std::string(79, 'A') + ",");
  typed.push_back("A");
  typed.push_back("OUTPUT PLAIN/RES");
  typed.push_back("QUIT");
  SessionRun run({{"PLAIN", "a file, not a folder"}}, typed);
  // RES was opened first, yet after the refusals results are on the screen again.
  EXPECT_EQ(run.screen(), kFirstPrompt + ">>>>>Problem with output filename.\r\n>Problem with output filename.\r\n>" + kQuit);
  EXPECT_EQ(run.harness.session().resultsDestination, &run.harness.session().screen);
}

#ifdef _WIN32

TEST(Output, ThePrinterNeedsASpooler) {
  DWORD size = 0;
  // A true return, or a nonzero size needed for the name, means a default printer exists, and the
  // message checked here cannot appear.
  if (::GetDefaultPrinterA(nullptr, &size) || size > 0) {
    GTEST_SKIP() << "this system has a default printer; the message is for one without";
  }
  SessionRun run({}, {"OUTPUT @", "QUIT"});
  EXPECT_EQ(run.screen(), kFirstPrompt + "The printer is not available.\r\n>" + kQuit);
}

#else

TEST(Output, ThePrinterNeedsASpooler) {
  TemporaryDirectory empty;
  // PATH is pointed at an empty folder so that no spooler program can be found. The old value is
  // copied first, because the pointer getenv returns need not survive setenv.
  const char* old = ::getenv("PATH");
  const std::string saved = old ? old : "";
  ::setenv("PATH", empty.path().c_str(), 1);
  SessionRun run({}, {"OUTPUT @", "QUIT"});
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(run.screen(), kFirstPrompt + "The printer is not available.\r\n>" + kQuit);
}

#endif

}  // namespace
}  // namespace pellucida::testing

namespace pellucida::testing {
namespace {

TEST(Submit, EveryReaderMessageEndsTheBatch) {
  // Forty-three '+' signs, one more than the 42 operators allowed.
  std::string manyOperators = "TOL 1";
  manyOperators += std::string(43, '+');
  std::string manyWords = "STRATUM";
  // "STRATUM" and 46 names make 47 words; the line is broken after the 31st so that no physical
  // line passes 80 columns.
  for (int i = 0; i < 46; ++i) manyWords += (i == 30 ? ",\n A" : " A");
  std::string longLine = std::string(77, 'X') + ",\n";
  // Eighty columns, ten continuation lines of 80 and "XX": far more than the 801 characters a
  // command may hold.
  for (int i = 0; i < 10; ++i) longLine += std::string(79, 'X') + ",\n";
  longLine += "XX";
  const std::pair<std::string, std::string> cases[] = {
      {"LEVEL", "Error in command line."},
      {manyOperators, "Too many variable names in MODEL statement."},
      {"STRATUM ABCDEFGHIJKLM", "Label for variable  1 is too long."},
      {manyWords, "Command contains too many words."},
      {"STRATUM 9AB", "Illegal label for variable  1:  9AB"},
      {"HE" + longLine, "Command line is too long."},
  };
  // For each refusal the message is shown, the SWITCH ON after it never runs, no batch is left
  // active, and the screen ends with the keyboard prompt for QUIT and QUIT's blank line.
  for (const auto& [refused, message] : cases) {
    SessionRun run({{"RUN.CMD", refused + "\nSWITCH ON\n"}}, {"SUBMIT RUN", "QUIT"});
    EXPECT_NE(run.screen().find(message), std::string::npos) << refused;
    EXPECT_EQ(run.screen().find("The switch is ON."), std::string::npos) << refused;
    EXPECT_FALSE(run.harness.session().batchActive) << refused;
    EXPECT_EQ(run.screen().substr(run.screen().size() - 6), "\r\n> \r\n") << refused;
  }
}

}  // namespace
}  // namespace pellucida::testing
