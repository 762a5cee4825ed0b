// Input without end: a data file of some 100 MB of which few cases are
// complete, and a batch file that submits itself for ever. Both run in
// bounded memory.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "robustness/hostile_files.h"
#include "robustness/live_heap.h"
#include "session/session.h"
#include "session/session_control.h"
#include "support/session_harness.h"

namespace pellucida::testing {
namespace {

constexpr double kMissing = kMissingValue;

// 13 numeric variables of 8 bytes: 106 bytes a record with its two length
// bytes, so that 989000 records make a file of about 100 MB and the count
// still fits the six columns of the summary.
constexpr int kVariables = 13;
constexpr int kRecords = 989000;
constexpr int kStratumLength = 100000;  // records that share a stratum value

// Record i: stratum i / kStratumLength; only the first three records of
// each stratum (one case, two controls) have A, the others miss it.
void writeBigFile(ByteSink& sink) {
  UnformattedRecordWriter writer(sink);
  writeSysHeaderRecord(writer, kVariables, 1, 2);
  for (int j = 1; j <= kVariables; ++j) {
    static const std::array<const char*, 4> kFirst = {"Y", "S", "A", "B"};
    writer.writeRecord(nameText(layoutName(j <= 4 ? kFirst.at(j - 1) : numberedName(j))));
  }
  std::array<char, kVariables * 8> record{};
  for (int i = 0; i < kRecords; ++i) {
    const int stratum = i / kStratumLength;
    const int within = i % kStratumLength;
    const std::array<double, 4> study = {within == 0 ? 1.0 : 0.0, static_cast<double>(stratum),
                                         within < 3 ? static_cast<double>((stratum + within * 2) % 5) : kMissing,
                                         static_cast<double>((stratum * 7 + within) % 3)};
    for (int j = 0; j < kVariables; ++j) {
      const std::uint64_t bits = bitsOf(j < 4 ? study.at(static_cast<std::size_t>(j)) : static_cast<double>(i));
      for (int b = 0; b < 8; ++b) record.at(static_cast<std::size_t>(j * 8 + b)) = static_cast<char>(bits >> (8 * b));
    }
    writer.writeRecord(std::string_view(record.data(), record.size()));
  }
  writer.finish();
}

TEST(LargeInput, AHundredMegabyteFileOfFewCompleteCasesIsReadInBoundedMemory) {
  SessionHarness harness({"USE BIG", "MODEL Y=CONSTANT+A+B", "STRATUM S", "ESTIMATE", "QUIT"});
  {
    std::unique_ptr<ByteSink> sink = harness.files().openForWriting("BIG.SYS");
    ASSERT_TRUE(sink);
    writeBigFile(*sink);
  }
  ASSERT_GT(std::filesystem::file_size(harness.directory().file("BIG.SYS")), 100u * 1000 * 1000);

  const std::size_t before = liveHeapBytes();
  resetHeapPeak();
  ASSERT_EQ(harness.run(), 0);
  // Nothing of the file is held: the rows of the 30 complete cases and the
  // screen's text are all that the run keeps.
  EXPECT_LT(peakHeapBytes() - before, 1u << 20);

  const std::string screen = harness.screenAfterStartUp();
  EXPECT_NE(screen.find("\r\n989000 records were read.\r\n"
                        "988970 were missing one or more study variables.\r\n"
                        "    30 were complete.\r\n"
                        "       There were    10 cases ( 1.0) and    20 controls (  .0).\r\n"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find(" Stratum    0   1   2   3   4   5   6   7   8   9\r\n"), std::string::npos);
  EXPECT_NE(screen.find("Dependent Variable =        Y"), std::string::npos) << screen;
}

// A keyboard that types a few lines and keeps nothing of the screen, so
// that only the program's own memory is measured.
class ForgetfulConsole final : public Console {
 public:
  explicit ForgetfulConsole(std::vector<std::string> lines) : lines_(std::move(lines)) { tail_.reserve(2 * kTail); }
  std::optional<std::string> readLine() override {
    if (next_ == lines_.size()) {
      closed_ = true;
      return std::nullopt;
    }
    return lines_.at(next_++);
  }
  bool inputClosed() const override { return closed_; }
  void write(std::string_view bytes) override {
    written_ += bytes.size();
    tail_.append(bytes);
    if (tail_.size() > kTail) tail_.erase(0, tail_.size() - kTail / 2);
  }
  std::size_t written() const { return written_; }
  const std::string& tail() const { return tail_; }

 private:
  static constexpr std::size_t kTail = 4096;
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
  bool closed_ = false;
  std::size_t written_ = 0;
  std::string tail_;
};

// The folder's files, with the batch file LOOP.CMD opened only a given
// number of times; the live heap is noted at every opening.
class CountedRounds final : public FileSystem {
 public:
  CountedRounds(const std::string& folder, int rounds) : inner_(folder), rounds_(rounds) {
    // Room for every note in advance, so that the notes do not grow the heap.
    heapAtRound.reserve(static_cast<std::size_t>(rounds) + 1);
  }
  std::unique_ptr<ByteSource> openForReading(std::string_view name) override {
    if (name == "LOOP.CMD") {
      heapAtRound.push_back(liveHeapBytes());
      if (static_cast<int>(heapAtRound.size()) > rounds_) return nullptr;
    }
    return inner_.openForReading(name);
  }
  FileExists exists(std::string_view name) override { return inner_.exists(name); }
  std::unique_ptr<ByteSink> openForWriting(std::string_view name) override { return inner_.openForWriting(name); }
  std::unique_ptr<ByteSink> openPrinter() override { return nullptr; }

  std::vector<std::size_t> heapAtRound;

 private:
  SystemFileSystem inner_;
  int rounds_;
};

TEST(LargeInput, ABatchThatSubmitsItselfRunsOnWithoutGrowingMemory) {
  constexpr int kRounds = 1500;
  TemporaryDirectory folder;
  folder.write("D.SYS", sysFile({"Y", "S", "A", "B"}, {{1, 1, 1, 1}, {0, 1, 2, 1}, {0, 1, 3, 0}, {1, 2, 1, 0},
                                                      {0, 2, 0, 1}, {1, 3, 2, 2}, {0, 3, 1, 0}, {0, 3, 5, 1}}));
  // Every round opens the data file, fits, writes over the results file
  // and submits itself again.
  folder.write("LOOP.CMD", "USE D\r\nMODEL Y=CONSTANT+A+B\r\nSTRATUM S\r\nOUTPUT R\r\nESTIMATE\r\nLR\r\nOUTPUT *\r\n"
                           "SUBMIT LOOP\r\n");
  ForgetfulConsole console({"SUBMIT LOOP", "QUIT"});
  FixedClock clock(ordinaryTime());
  CountedRounds files(folder.path().string(), kRounds);
  {
    Session session({console, clock, files});
    EXPECT_EQ(runSession(session), 0);
  }
  ASSERT_EQ(files.heapAtRound.size(), static_cast<std::size_t>(kRounds + 1));
  // The batch never returned to the keyboard until its file could not be
  // opened any more; then the error ended it and QUIT was read.
  const std::string end = "\r\nNo such .CMD file.\r\n> \r\n";
  ASSERT_GE(console.tail().size(), end.size());
  EXPECT_EQ(console.tail().substr(console.tail().size() - end.size()), end)
      << console.tail();
  // Memory at the start of each round stays where the first rounds left it.
  const std::size_t settled = files.heapAtRound.at(10);
  for (std::size_t round = 10; round < files.heapAtRound.size(); round += 100) {
    EXPECT_EQ(files.heapAtRound.at(round), settled) << "round " << round;
  }
  EXPECT_EQ(files.heapAtRound.back(), settled);
  const std::string results = folder.read("R.DAT");
  EXPECT_EQ(results.find("records were read."), results.rfind("records were read.")) << "one round's results";
  EXPECT_NE(results.find("H0:  coeff = 0"), std::string::npos);
}

}  // namespace
}  // namespace pellucida::testing
