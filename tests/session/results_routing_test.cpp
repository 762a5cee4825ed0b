// Where results go: the screen, a results file, the printer; and what a
// batch survives.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#include <winspool.h>
#else
#include <stdlib.h>
#include <sys/stat.h>
#endif

#include <chrono>
#include <thread>

#include "support/child_process.h"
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

#ifdef _WIN32

// A printer whose port is a file, made the default for as long as it lives.
class FilePrinter {
 public:
  explicit FilePrinter(const std::string& portFile) {
    DWORD size = sizeof previousDefault_;
    hadDefault_ = ::GetDefaultPrinterA(previousDefault_, &size) != 0;
    // The driver is only a name the spooler asks for; raw jobs never reach it.
    DRIVER_INFO_3A driver{};
    driver.cVersion = 3;
    driver.pName = driverName_;
    driver.pDriverPath = driverFile_;
    driver.pDataFile = dataFile_;
    driver.pConfigFile = driverFile_;
    ::AddPrinterDriverExA(nullptr, 3, reinterpret_cast<LPBYTE>(&driver), APD_COPY_NEW_FILES);
    PRINTER_INFO_2A printer{};
    printer.pPrinterName = printerName_;
    port_ = portFile;
    printer.pPortName = port_.data();
    printer.pDriverName = driverName_;
    printer.pDatatype = raw_;
    printer.pPrintProcessor = processor_;
    printer.Attributes = PRINTER_ATTRIBUTE_LOCAL;
    HANDLE added = ::AddPrinterA(nullptr, 2, reinterpret_cast<LPBYTE>(&printer));
    if (added == nullptr) return;
    ::ClosePrinter(added);
    installed_ = ::SetDefaultPrinterA(printerName_) != 0;
  }
  ~FilePrinter() {
    if (hadDefault_) ::SetDefaultPrinterA(previousDefault_);
    HANDLE printer = nullptr;
    if (::OpenPrinterA(printerName_, &printer, nullptr)) {
      ::DeletePrinter(printer);
      ::ClosePrinter(printer);
    }
  }
  bool installed() const { return installed_; }

 private:
  char printerName_[32] = "PELLUCIDA test printer";
  char driverName_[32] = "Wine PostScript Driver";
  char driverFile_[16] = "wineps.drv";
  char dataFile_[16] = "generic.ppd";
  char raw_[4] = "RAW";
  char processor_[16] = "WinPrint";
  std::string port_;
  char previousDefault_[512] = {};
  bool hadDefault_ = false;
  bool installed_ = false;
};

TEST(Printer, ReceivesTheDeviceByteStream) {
  TemporaryDirectory spooler;
  std::string job;
  {
    FilePrinter printer(spooler.file("printed").string());
    if (!printer.installed()) GTEST_SKIP() << "no printer can be added here (it takes an administrator on Windows)";
    SessionHarness harness({"USE PAIRS", "OUTPUT @", "FILENAME", "FILENAME", "OUTPUT *", "QUIT"});
    harness.directory().write("PAIRS.SYS", kPairs);
    harness.run();
    // The spooler writes the job out once it has ended.
    for (int i = 0; i < 500 && (job = spooler.read("printed")).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  const std::string line = "The active file is PAIRS" + std::string(54, ' ');
  // No movement before the first line; CR LF before every other; CR LF at the close.
  EXPECT_EQ(job, line + "\r\n\r\n" + line + "\r\n\r\n");
}

#else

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

#endif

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
  ChildSetup setup;
  setup.program = builtProgram("pellucida");
  setup.folder = folder.path();
  ChildProcess child(setup);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.write("USE PAIRS\nOUTPUT RES\nMODEL CASE = CONSTANT + X\nSTRATUM SET\nESTIMATE\n"));
  // Wait until the report's last line has reached the file, then kill.
  std::string text;
  for (int i = 0; i < 500 && text.find("Confidence limits") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    text = folder.read("RES.DAT");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  child.kill();
  const ChildRun run = child.wait();
  EXPECT_TRUE(run.killed);
  const std::vector<std::string> written = lines(folder.read("RES.DAT"));
  ASSERT_GT(written.size(), 5u);
  // Every line of the report is there, to the last row of the limits table.
  EXPECT_EQ(written.back(), "");
  EXPECT_EQ(written[written.size() - 2].substr(0, 14), "        X     ");
}

}  // namespace
}  // namespace pellucida::testing
