// The real clock and file system of the system the tests run on.
#include "platform/system_devices.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <array>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "support/session_harness.h"
#include "support/sys_fixture.h"

namespace pellucida::testing {
namespace {

std::string readAll(ByteSource& source) {
  std::string bytes;
  std::array<std::uint8_t, 7> buffer{};
  for (std::size_t n; (n = source.read(buffer.data(), buffer.size())) > 0;) bytes.append(buffer.begin(), buffer.begin() + n);
  return bytes;
}

std::vector<std::string> entriesOf(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SystemClock, ReadsTheLocalTimeAndDate) {
  const std::time_t before = std::time(nullptr);
  const ClockReading reading = SystemClock().now();
  const std::time_t after = std::time(nullptr);
  std::tm local{};
  local.tm_year = reading.year - 1900;
  local.tm_mon = reading.month - 1;
  local.tm_mday = reading.day;
  local.tm_hour = reading.hour;
  local.tm_min = reading.minute;
  local.tm_sec = reading.second;
  local.tm_isdst = -1;
  // The reading, taken as a local time of the C library, falls between the
  // two times read around it.
  const std::time_t read = std::mktime(&local);
  EXPECT_GE(read, before - 1);
  EXPECT_LE(read, after + 1);
  EXPECT_GE(reading.hundredths, 0);
  EXPECT_LE(reading.hundredths, 99);
}

TEST(SystemFileSystem, ReadsWritesAndEmptiesFilesOfItsFolder) {
  TemporaryDirectory folder;
  folder.write("D.SYS", "ten bytes.");
  std::filesystem::create_directory(folder.file("SUB"));
  SystemFileSystem files(folder.path().string());

  std::unique_ptr<ByteSource> data = files.openForReading("D.SYS");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(readAll(*data), "ten bytes.");
  ASSERT_TRUE(data->rewind());
  EXPECT_EQ(readAll(*data), "ten bytes.");
  data.reset();

  EXPECT_EQ(files.exists("D.SYS"), FileExists::Yes);
  EXPECT_EQ(files.exists("E.SYS"), FileExists::No);
  EXPECT_EQ(files.openForReading("E.SYS"), nullptr);
  // A folder is neither a data file nor a results file.
  EXPECT_EQ(files.openForReading("SUB"), nullptr);
  EXPECT_EQ(files.openForWriting("SUB"), nullptr);

  // Results reach the file at a flush; an old file is emptied first.
  std::unique_ptr<ByteSink> results = files.openForWriting("D.SYS");
  ASSERT_NE(results, nullptr);
  results->write("new\r\n");
  results->flush();
  EXPECT_EQ(folder.read("D.SYS"), "new\r\n");
  results->write("more\r\n");
  results.reset();
  EXPECT_EQ(folder.read("D.SYS"), "new\r\nmore\r\n");
  EXPECT_EQ(entriesOf(folder.path()), (std::vector<std::string>{"D.SYS", "SUB"}));
}

// Parts of a file read by place, interleaved with each other and with the
// file itself, each its own stretch; a part beyond the end reads short.
TEST(SystemFileSystem, PartsOfAFileReadTheirOwnStretch) {
  TemporaryDirectory folder;
  folder.write("D.SYS", "0123456789abcdefghij");
  SystemFileSystem files(folder.path().string());
  std::unique_ptr<ByteSource> data = files.openForReading("D.SYS");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->size(), 20U);
  std::unique_ptr<ByteSource> first = data->part(2, 9);
  std::unique_ptr<ByteSource> second = data->part(15, 10);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  std::array<std::uint8_t, 4> buffer{};
  ASSERT_EQ(first->read(buffer.data(), 4), 4U);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "2345");
  EXPECT_EQ(readAll(*second), "fghij");
  ASSERT_EQ(data->read(buffer.data(), 4), 4U);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "0123");
  EXPECT_EQ(readAll(*first), "6789a");
  ASSERT_TRUE(first->rewind());
  EXPECT_EQ(readAll(*first), "23456789a");
  EXPECT_EQ(readAll(*data), "456789abcdefghij");
}

// A file is known by its identity, whatever name or link leads to it: the
// open data file and a link to it are one file, a copy is another.
TEST(SystemFileSystem, TellsOneFileUnderTwoNamesFromTwoFiles) {
  TemporaryDirectory folder;
  folder.write("D.SYS", "data");
  folder.write("COPY.DAT", "data");
  std::error_code linked;
  std::filesystem::create_hard_link(folder.file("D.SYS"), folder.file("HARD.DAT"), linked);
  if (linked) GTEST_SKIP() << "this file system makes no hard links: " << linked.message();
  SystemFileSystem files(folder.path().string());
  std::unique_ptr<ByteSource> data = files.openForReading("D.SYS");
  ASSERT_NE(data, nullptr);
  ASSERT_TRUE(data->identity().has_value());
  EXPECT_EQ(files.identity("D.SYS"), data->identity());
  EXPECT_EQ(files.identity("d.sys"), data->identity());  // found whatever its case
  EXPECT_EQ(files.identity("HARD.DAT"), data->identity());
  EXPECT_NE(files.identity("COPY.DAT"), data->identity());
  EXPECT_EQ(files.identity("NONE.DAT"), std::nullopt);
  std::filesystem::create_symlink("D.SYS", folder.file("SOFT.DAT"), linked);
  // Windows makes symbolic links only for some users.
  if (!linked) {
    EXPECT_EQ(files.identity("SOFT.DAT"), data->identity());
  }
}

#ifdef __linux__
// A real read that fails: the memory of the process itself, a regular file
// of the system whose first page is never mapped, read through a link.
TEST(SystemFileSystem, AReadThatFailsGivesTheSystemsReason) {
  TemporaryDirectory folder;
  std::filesystem::create_symlink("/proc/self/mem", folder.file("MEM.SYS"));
  SystemFileSystem files(folder.path().string());
  std::unique_ptr<ByteSource> memory = files.openForReading("MEM.SYS");
  ASSERT_NE(memory, nullptr);
  std::array<std::uint8_t, 16> buffer{};
  EXPECT_EQ(memory->read(buffer.data(), buffer.size()), 0U);
  EXPECT_EQ(memory->failure(), "Input/output error");
  std::unique_ptr<ByteSource> part = memory->part(0, 16);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->read(buffer.data(), buffer.size()), 0U);
  EXPECT_EQ(part->failure(), "Input/output error");

  // A file read to its end has no reason to give.
  folder.write("D.SYS", "data");
  std::unique_ptr<ByteSource> data = files.openForReading("D.SYS");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(readAll(*data), "data");
  EXPECT_EQ(data->failure(), std::nullopt);
}
#endif

TEST(SystemFileSystem, FindsNamesWhateverTheirCaseAndKeepsThem) {
  TemporaryDirectory folder;
  std::filesystem::create_directory(folder.file("results"));
  folder.write("results/study.sys", "old");
  SystemFileSystem files(folder.path().string());
  std::unique_ptr<ByteSource> data = files.openForReading("RESULTS/STUDY.SYS");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(readAll(*data), "old");
  data.reset();
  EXPECT_EQ(files.exists("RESULTS/STUDY.SYS"), FileExists::Yes);
  std::unique_ptr<ByteSink> results = files.openForWriting("RESULTS/STUDY.SYS");
  ASSERT_NE(results, nullptr);
  results->write("new");
  results.reset();
  // One file, under the name it had.
  EXPECT_EQ(entriesOf(folder.file("results")), std::vector<std::string>{"study.sys"});
  EXPECT_EQ(folder.read("results/study.sys"), "new");
}

TEST(SystemFileSystem, AResultsFileTakesThePlaceOfTheOldOneOnlyOnceItHoldsResults) {
  TemporaryDirectory folder;
  folder.write("RES.DAT", "old results\r\n");
  std::filesystem::create_directory(folder.file("SUB.DAT"));
  SystemFileSystem files(folder.path().string());
  // A folder can never be a results file: no question is asked about it.
  EXPECT_EQ(files.exists("SUB.DAT"), FileExists::NameRefused);
  EXPECT_EQ(files.exists("RES.DAT"), FileExists::Yes);

  std::unique_ptr<ByteSink> results = files.openForWriting("RES.DAT");
  ASSERT_NE(results, nullptr);
  // The end of a command that wrote nothing leaves the old file alone.
  results->flush();
  EXPECT_EQ(folder.read("RES.DAT"), "old results\r\n");
  results->write("new\r\n");
  EXPECT_EQ(folder.read("RES.DAT"), "old results\r\n");
  results->flush();
  EXPECT_EQ(folder.read("RES.DAT"), "new\r\n");
  // From then on results are added in place, each flush reaching the file.
  results->write("more\r\n");
  results->flush();
  EXPECT_EQ(folder.read("RES.DAT"), "new\r\nmore\r\n");
  results->write("last\r\n");
  results->close();
  EXPECT_FALSE(results->failed());
  results.reset();
  EXPECT_EQ(folder.read("RES.DAT"), "new\r\nmore\r\nlast\r\n");
  EXPECT_EQ(entriesOf(folder.path()), (std::vector<std::string>{"RES.DAT", "SUB.DAT"}));

  // Closed without a result, the new file is empty, as OUTPUT has always left it.
  results = files.openForWriting("RES.DAT");
  ASSERT_NE(results, nullptr);
  results->close();
  EXPECT_FALSE(results->failed());
  EXPECT_EQ(folder.read("RES.DAT"), "");
}

#ifdef _WIN32

TEST(WindowsNames, DriveLettersAndBothSeparatorsAfterUseSubmitAndOutput) {
  // The keyboard names the data file with a back-slash and the batch file
  // by its full name with a drive letter and slashes; the batch names the
  // results file with a drive letter and back-slashes, and the data file
  // again with slashes. The full names go on continuation lines.
  TemporaryDirectory probe;
  const std::string folder = probe.path().parent_path().string() + "\\" + probe.path().filename().string();
  ASSERT_EQ(folder.find(':'), 1u) << folder;
  ASSERT_LE(folder.size() + 8, 80u) << "the folder's name does not fit a typed line";
  SessionHarness harness({"USE SUB\\D", "SUBMIT,", probe.path().generic_string() + "/SUB/RUN", "QUIT"});
  // The harness's own folder is where relative names are taken; the full
  // names point into the probe folder, which holds the same files.
  for (const TemporaryDirectory* place : {&harness.directory(), static_cast<const TemporaryDirectory*>(&probe)}) {
    std::filesystem::create_directory(place->file("SUB"));
    place->write("SUB/D.SYS", sysFile({"Y"}, {{1}}));
    place->write("SUB/RUN.CMD", "OUTPUT,\n" + folder + "\\SUB\\RES\nFILENAME\nOUTPUT *\nUSE,\n" +
                                    probe.path().generic_string() + "/SUB/D\n");
  }
  ASSERT_EQ(harness.run(), 0);
  const std::string listing = "Variables in MYSTAT/SYSTAT file are:\r\n\r\n         Y    \r\n";
  EXPECT_EQ(harness.screenAfterStartUp(), "\r\n>" + listing + ">>" + listing + "> \r\n");
  EXPECT_EQ(probe.read("SUB/RES.DAT"), " The active file is SUB\\D" + std::string(54, ' ') + "\r\n\r\n");
  EXPECT_FALSE(harness.directory().exists("SUB/RES.DAT"));
}

TEST(WindowsNames, DevicesAreNoFiles) {
  // Windows up to 10 takes NUL.DAT for the device NUL; later ones only NUL.
  const HANDLE probe = ::CreateFileA("NUL.DAT", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  const bool device = probe != INVALID_HANDLE_VALUE && ::GetFileType(probe) != FILE_TYPE_DISK;
  if (probe != INVALID_HANDLE_VALUE) ::CloseHandle(probe);
  if (!device) GTEST_SKIP() << "this Windows takes NUL.DAT for a file, not for the device NUL";
  SessionHarness harness({"USE CON", "SUBMIT NUL", "OUTPUT NUL", "OUTPUT PRN", "QUIT"});
  ASSERT_EQ(harness.run(), 0);
  EXPECT_EQ(harness.screenAfterStartUp(),
            "\r\n>No such .SYS file.\r\n>No such .CMD file.\r\n>Problem with output filename.\r\n"
            ">Problem with output filename.\r\n> \r\n");
  EXPECT_EQ(harness.session().resultsDestination, &harness.session().screen);
}

#endif

}  // namespace
}  // namespace pellucida::testing
