// Data files holding what no fit is meant for: extreme and non-finite
// values in 8-byte and 4-byte files, strata identifiers beyond 32 bits, a
// term product that overflows, and files of 200 and 201 variables. Each
// gives a defined message or a defined report; a value of the file that is
// not a number is missing, and one that the fit makes is only ever shown
// as asterisks.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "robustness/hostile_files.h"
#include "support/session_harness.h"

namespace pellucida::testing {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const std::vector<std::string> kNames = {"Y", "S", "A", "B"};
const std::vector<std::optional<std::string>> kFit = {"USE D", "MODEL Y=CONSTANT+A+B", "STRATUM S", "ESTIMATE",
                                                      "QUIT"};

// Three matched sets, one case each, that an ordinary fit converges on.
std::vector<std::vector<double>> ordinarySets() {
  return {{1, 1, 1, 1}, {0, 1, 2, 1}, {0, 1, 3, 0}, {1, 2, 1, 0},
          {0, 2, 0, 1}, {1, 3, 2, 2}, {0, 3, 1, 0}, {0, 3, 5, 1}};
}

// The same sets with one value replaced, as bit patterns of an 8-byte or a
// 4-byte file.
std::vector<std::vector<std::uint64_t>> setsWith(int record, int variable, std::uint64_t bits, bool eightByte) {
  std::vector<std::vector<std::uint64_t>> cases;
  for (const std::vector<double>& values : ordinarySets()) {
    cases.emplace_back();
    for (double value : values) {
      cases.back().push_back(eightByte ? bitsOf(value) : bitsOf(static_cast<float>(value)));
    }
  }
  cases.at(static_cast<std::size_t>(record)).at(static_cast<std::size_t>(variable)) = bits;
  return cases;
}

std::string screenOfRun(const std::string& file, const std::vector<std::optional<std::string>>& typed) {
  SessionHarness harness(typed);
  harness.directory().write("D.SYS", file);
  EXPECT_EQ(harness.run(), 0);
  return harness.screenAfterStartUp();
}

// The spellings a general-purpose formatter gives values that are not
// finite never appear: the program prints such values as asterisks.
void expectNoForeignNumbers(const std::string& screen) {
  for (const char* word : {"nan", "NaN", "NAN", "inf", "Inf", "INF"}) {
    for (std::size_t at = screen.find(word); at != std::string::npos; at = screen.find(word, at + 1)) {
      const std::size_t after = at + std::string_view(word).size();
      // "information" is one of the program's own words.
      const bool partOfWord = after < screen.size() && std::islower(static_cast<unsigned char>(screen[after]));
      EXPECT_TRUE(partOfWord) << "a value printed as " << word << " in:\n" << screen;
    }
  }
}

int count(const std::string& text, const std::string& piece) {
  int n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

const std::string kDidNotConverge = "\r\n\r\nPELLUCIDA did not converge.\r\n";
const std::string kStarredCriterion = "Convergence criterion =**********";

TEST(HostileValues, OverflowingTermsEndInTheIterationLimit) {
  struct Case {
    const char* what;
    std::uint64_t bits;
  };
  const Case cases[] = {
      {"1e300", bitsOf(1e300)},
      {"-1e300", bitsOf(-1e300)},
  };
  for (const Case& c : cases) {
    const std::string screen = screenOfRun(rawSysFile(kNames, setsWith(0, 2, c.bits, true), true), kFit);
    // Every step's criterion is not a number: 49 lines of asterisks, then the message.
    EXPECT_EQ(count(screen, kStarredCriterion), 49) << c.what;
    EXPECT_NE(screen.find(kDidNotConverge), std::string::npos) << c.what;
    EXPECT_EQ(screen.find("Dependent Variable"), std::string::npos) << c.what;
    expectNoForeignNumbers(screen);
  }
}

// The screen of the fit after start-up, with the missing-value code in
// the place of the value that is not a number, and the notice that
// counts such values before the data summary.
const std::string kMissingCodeSummary = ">\r\n     8 records were read.\r\n     1 were missing";
const std::string kNoticedSummary =
    ">Values that are not finite numbers, taken as missing: 1\r\n\r\n     8 records were read.\r\n"
    "     1 were missing";

TEST(HostileValues, ValuesThatAreNotNumbersAreMissing) {
  struct Case {
    const char* what;
    std::uint64_t bits;
    bool eightByte;
  };
  const Case cases[] = {
      {"quiet NaN", bitsOf(kNaN), true},
      {"signalling NaN with a payload", 0x7FF0000000000ABCull, true},
      {"negative NaN", 0xFFF8000000000001ull, true},
      {"infinity", bitsOf(kInfinity), true},
      {"minus infinity", bitsOf(-kInfinity), true},
      {"4-byte quiet NaN", 0x7FC00000u, false},
      {"4-byte signalling NaN", 0x7F800001u, false},
      {"4-byte negative NaN", 0xFFC00001u, false},
      {"4-byte infinity", 0x7F800000u, false},
      {"4-byte minus infinity", 0xFF800000u, false},
  };
  for (const Case& c : cases) {
    const std::uint64_t missingCode = c.eightByte ? bitsOf(-1.0e36) : 0xFB4097CEu;
    std::string missing = screenOfRun(rawSysFile(kNames, setsWith(0, 2, missingCode, c.eightByte), c.eightByte), kFit);
    const std::string screen = screenOfRun(rawSysFile(kNames, setsWith(0, 2, c.bits, c.eightByte), c.eightByte), kFit);
    // The first record is incomplete and the other seven are fitted.
    ASSERT_NE(missing.find(kMissingCodeSummary), std::string::npos) << missing;
    ASSERT_NE(missing.find("Dependent Variable =        Y"), std::string::npos) << missing;
    EXPECT_EQ(screen, missing.replace(missing.find(kMissingCodeSummary), kMissingCodeSummary.size(), kNoticedSummary))
        << c.what;
  }
}

TEST(HostileValues, DenormalsFitAsZeroDoes) {
  struct Case {
    const char* what;
    std::uint64_t bits;
    bool eightByte;
  };
  const Case cases[] = {
      {"smallest denormal", 0x0000000000000001ull, true},
      {"largest negative denormal", 0x800FFFFFFFFFFFFFull, true},
      {"4-byte smallest denormal", 0x00000001u, false},
      {"4-byte negative denormal", 0x807FFFFFu, false},
  };
  for (const Case& c : cases) {
    const std::string zero = screenOfRun(rawSysFile(kNames, setsWith(1, 2, 0, c.eightByte), c.eightByte), kFit);
    const std::string denormal =
        screenOfRun(rawSysFile(kNames, setsWith(1, 2, c.bits, c.eightByte), c.eightByte), kFit);
    ASSERT_NE(zero.find("Likelihood ratio statistic"), std::string::npos) << zero;
    EXPECT_EQ(denormal, zero) << c.what;
  }
}

TEST(HostileValues, ATermProductThatOverflowsEndsInTheIterationLimit) {
  std::vector<std::vector<double>> sets = ordinarySets();
  sets.at(0) = {1, 1, 1e200, 1e200};  // A*B is infinite in the first record only
  const std::string screen = screenOfRun(
      sysFile(kNames, sets), {"USE D", "MODEL Y=CONSTANT+A*B", "STRATUM S", "ESTIMATE", "LR", "QUIT"});
  EXPECT_EQ(count(screen, kStarredCriterion), 49);
  EXPECT_NE(screen.find(kDidNotConverge + ">A base model must be fitted first.\r\n"), std::string::npos) << screen;
  expectNoForeignNumbers(screen);
}

TEST(HostileValues, FloatExtremesGiveADefinedReport) {
  // The largest float in one record: whatever the fit makes of it, the
  // run ends in a report or a message, and every field is a number or
  // asterisks.
  for (std::uint64_t bits : {0x7F7FFFFFull, 0xFF7FFFFFull}) {
    const std::string screen = screenOfRun(rawSysFile(kNames, setsWith(0, 2, bits, false), false),
                                           {"USE D", "MODEL Y=CONSTANT+A+B", "STRATUM S", "ESTIMATE", "LR", "QUIT"});
    const bool report = screen.find("Dependent Variable =        Y") != std::string::npos;
    const bool message = screen.find("PELLUCIDA did not converge.") != std::string::npos;
    EXPECT_TRUE(report || message) << screen;
    expectNoForeignNumbers(screen);
  }
}

TEST(HostileValues, NonFiniteResponsesAreMissing) {
  // A NaN response in the record that opens the first stratum is missing:
  // the codes come from the records that have one.
  std::vector<std::vector<double>> sets = ordinarySets();
  sets.at(0).at(0) = kNaN;
  std::string screen = screenOfRun(sysFile(kNames, sets), kFit);
  EXPECT_NE(screen.find(kNoticedSummary + " one or more study variables.\r\n     7 were complete.\r\n"
                                          "       There were     2 cases ( 1.0) and     5 controls (  .0).\r\n"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("Dependent Variable"), std::string::npos);

  // Infinite responses of every case leave only controls: no stratum
  // shows two responses.
  sets = ordinarySets();
  for (std::vector<double>& values : sets) {
    if (values.at(0) == 1) values.at(0) = kInfinity;
  }
  screen = screenOfRun(sysFile(kNames, sets), kFit);
  EXPECT_NE(screen.find(">The data set is degenerate.\r\nNo stratum contains two values for the response variable."),
            std::string::npos)
      << screen;
  expectNoForeignNumbers(screen);
}

TEST(HostileValues, StratumIdentifiersKeepTheirLow32Bits) {
  // One case and one control per stratum value; the records of the
  // infinite and the NaN stratum value are missing it.
  const std::vector<double> strata = {4294967297.0, -4294967298.0, 8589934595.0, 1e300, 5e9, kInfinity, kNaN};
  std::vector<std::vector<double>> cases;
  for (double s : strata) {
    cases.push_back({1, s, 2, 1});
    cases.push_back({0, s, 1, 0});
  }
  const std::string screen = screenOfRun(sysFile(kNames, cases), kFit);
  EXPECT_NE(screen.find(">Values that are not finite numbers, taken as missing: 4\r\n\r\n    14 records were read.\r\n"
                        "     4 were missing one or more study variables.\r\n"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("\r\n Stratum    1  -2   3   0****\r\n"
                        "   Cases    1   1   1   1   1\r\n"
                        "Controls    1   1   1   1   1\r\n"),
            std::string::npos)
      << screen;
  expectNoForeignNumbers(screen);
}

std::string wideFile(int declared, int written) {
  StringByteSink sink;
  UnformattedRecordWriter writer(sink);
  writeSysHeaderRecord(writer, static_cast<std::int16_t>(declared), 1, 2);
  for (int j = 1; j <= written; ++j) writer.writeRecord(nameText(layoutName(numberedName(j))));
  for (int r = 0; r < 4; ++r) {
    std::string record;
    for (int j = 1; j <= written; ++j) {
      // V1 the response, V2 the stratum, the rest values.
      const double value = j == 1 ? (r % 2 == 0 ? 1.0 : 0.0) : j == 2 ? (r / 2 + 1.0) : (j * 3 + r * r) % 7;
      for (int b = 0; b < 8; ++b) record.push_back(static_cast<char>((bitsOf(value) >> (8 * b)) & 0xFF));
    }
    writer.writeRecord(record);
  }
  writer.finish();
  return sink.text();
}

TEST(HostileValues, TwoHundredVariablesAreReadAndTwoHundredAndOneRefused) {
  const std::vector<std::optional<std::string>> typed = {"USE D", "MODEL V1=CONSTANT+V199+V200", "STRATUM V2",
                                                         "ESTIMATE", "FILENAME", "QUIT"};
  const std::string screen = screenOfRun(wideFile(200, 200), typed);
  EXPECT_NE(screen.find("      V196           V197           V198           V199           V200    \r\n"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("     4 records were read."), std::string::npos);
  EXPECT_NE(screen.find("Dependent Variable =       V1"), std::string::npos);

  // The 201st name would not fit the directory: the file is refused
  // whole and nothing of it stays active.
  EXPECT_EQ(screenOfRun(wideFile(201, 201), {"USE D", "NAMES", "QUIT"}),
            "\r\n>The file is not a readable .SYS file.\r\n>There is no active file.\r\n> \r\n");
}

}  // namespace
}  // namespace pellucida::testing
