// Where results go: the screen, a results file, the printer; and what a
// batch survives.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/session_harness.h"
#include "support/sys_fixture.h"

namespace pellucida::testing {
namespace {

// Three matched pairs and a triple: enough for a fit.
const std::string kPairs = sysFile({"SET", "CASE", "X"}, {{1, 1, 2.0},
                                                         {1, 0, 1.0},
                                                         {2, 1, 1.5},
                                                         {2, 0, 2.5},
                                                         {3, 1, 3.0},
                                                         {3, 0, 1.0},
                                                         {4, 1, 0.5},
                                                         {4, 0, 0.0},
                                                         {4, 0, 1.0}});

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    result.push_back(text.substr(start, end - start));
  }
  result.push_back(text.substr(start));
  return result;
}

TEST(ResultsFile, HoldsTheScreenLinesWithTheirFirstColumn) {
  const std::vector<std::optional<std::string>> analysis = {"USE PAIRS", "MODEL CASE = CONSTANT + X", "STRATUM SET",
                                                            "ESTIMATE"};
  SessionHarness onScreen(analysis);
  onScreen.directory().write("PAIRS.SYS", kPairs);
  onScreen.run();

  std::vector<std::optional<std::string>> toFile = analysis;
  toFile.insert(toFile.begin() + 3, "OUTPUT RES");
  SessionHarness inFile(toFile);
  inFile.directory().write("PAIRS.SYS", kPairs);
  inFile.run();

  // On the screen the results follow the fourth prompt, that of ESTIMATE,
  // and end before the next one.
  const std::string screen = onScreen.screenAfterStartUp();
  std::size_t from = 0;
  for (int prompt = 0; prompt < 4; ++prompt) from = screen.find('>', from) + 1;
  const std::string results = screen.substr(from, screen.rfind("\r\n>") - from);
  const std::vector<std::string> screenLines = lines(results);
  const std::vector<std::string> fileLines = lines(inFile.directory().read("RES.DAT"));
  ASSERT_GT(screenLines.size(), 20u);
  // The file ends every line with CR LF, so its text ends in an empty piece.
  ASSERT_EQ(fileLines.size(), screenLines.size() + 1);
  EXPECT_EQ(fileLines.back(), "");
  for (std::size_t i = 0; i < screenLines.size(); ++i) {
    // The first line on the screen is the empty line the summary begins with.
    EXPECT_EQ(fileLines[i], screenLines[i].empty() ? "" : " " + screenLines[i]) << "line " << i;
  }
  EXPECT_EQ(fileLines[1], "      9 records were read.");
}

TEST(Printer, ReceivesTheDeviceByteStream) {
  TemporaryDirectory spooler;
  spooler.write("lpr", "#!/bin/sh\ncat > \"" + spooler.file("printed").string() + "\"\n");
  ::chmod(spooler.file("lpr").c_str(), 0755);
  const char* old = ::getenv("PATH");
  const std::string saved = old ? old : "";
  ::setenv("PATH", (spooler.path().string() + ":" + saved).c_str(), 1);
  SessionHarness harness({"USE PAIRS", "OUTPUT @", "FILENAME", "FILENAME", "OUTPUT *", "QUIT"});
  harness.directory().write("PAIRS.SYS", kPairs);
  harness.run();
  ::setenv("PATH", saved.c_str(), 1);
  const std::string line = "The active file is PAIRS" + std::string(54, ' ');
  // No movement before the first line; CR LF before every other; CR LF at the close.
  EXPECT_EQ(spooler.read("printed"), line + "\r\n\r\n" + line + "\r\n\r\n");
}

TEST(Batch, ATooLargeDataSetEndsNoBatch) {
  // Three variables and one term: room for (6200 - 3) / 3 = 2065 records.
  std::vector<std::vector<double>> cases;
  for (int i = 0; i < 2066; ++i) cases.push_back({static_cast<double>(i / 2), static_cast<double>(i % 2 == 0), 1.0});
  SessionHarness harness({"USE BIG", "SUBMIT RUN", "QUIT"});
  harness.directory().write("BIG.SYS", sysFile({"SET", "CASE", "X"}, cases));
  harness.directory().write("RUN.CMD", "MODEL CASE = CONSTANT + X\nSTRATUM SET\nESTIMATE\nSWITCH ON\n");
  harness.run();
  const std::string screen = harness.screenAfterStartUp();
  EXPECT_NE(screen.find("This data set is too large.\r\n\r\nThe switch is ON."), std::string::npos);
  EXPECT_FALSE(harness.session().baseModelFitted);
}

TEST(ResultsFile, AKilledProgramHasLostNothingAlreadyReported) {
  TemporaryDirectory folder;
  folder.write("PAIRS.SYS", kPairs);
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(input[0], STDIN_FILENO);
    ::close(input[1]);
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, STDOUT_FILENO);
    if (::chdir(folder.path().c_str()) != 0) ::_exit(127);
    ::execl(PELLUCIDA_BINARY_DIR "/pellucida", "pellucida", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(input[0]);
  const std::string typed = "USE PAIRS\nOUTPUT RES\nMODEL CASE = CONSTANT + X\nSTRATUM SET\nESTIMATE\n";
  ASSERT_EQ(::write(input[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  // Wait until the report's last line has reached the file, then kill.
  std::string text;
  for (int i = 0; i < 500 && text.find("Confidence limits") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    text = folder.read("RES.DAT");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(input[1]);
  EXPECT_TRUE(WIFSIGNALED(status));
  const std::vector<std::string> written = lines(folder.read("RES.DAT"));
  ASSERT_GT(written.size(), 5u);
  // Every line of the report is there, to the last row of the limits table.
  EXPECT_EQ(written.back(), "");
  EXPECT_EQ(written[written.size() - 2].substr(0, 14), "        X     ");
}

}  // namespace
}  // namespace pellucida::testing
