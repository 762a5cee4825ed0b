/*
 * Tests reading the head and the cases of a data file stored as unformatted records. The head is a
 * record of three 16-bit integers (variable count NV, file type, precision), preceded by a comment
 * block when the precision is zero or negative, then one name record per variable; readSysHeader
 * fills a VariableDirectory from it. Each later record is one case: numeric values as 4-byte
 * floats for precision 1 or 8-byte doubles for precision 2, in name order, then the 12-byte text
 * values, which readSysRecord and readSysCase place back into directory order. FileBuilder writes
 * each test file in memory.
 */
#include "datafile/sys_file_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "datafile/sys_file_writer.h"
#include "program_limits.h"
#include "platform/byte_io.h"

namespace pellucida {
namespace {

// Left-aligns the text in a VariableName padded with spaces, cut at the name's size; the leading
// spaces in the constants below belong to the name text.
VariableName laidOut(std::string_view text) {
  VariableName name;
  name.fill(' ');
  text.copy(name.data(), std::min(text.size(), name.size()));
  return name;
}

const VariableName kX = laidOut("       X");
const VariableName kY = laidOut("       Y");
const VariableName kName = laidOut("    NAME$");

// Emits the low size bytes of bits, least significant first; littleEndian(0x0102, 2) gives 0x02,
// then 0x01.
std::string littleEndian(std::uint64_t bits, int size) {
  std::string out;
  for (int b = 0; b < size; ++b, bits >>= 8) out.push_back(static_cast<char>(bits & 0xFF));
  return out;
}
// The value's bit pattern is taken whole through bit_cast, so NaNs and infinities keep their exact
// bits.
std::string floatBytes(float value) { return littleEndian(std::bit_cast<std::uint32_t>(value), 4); }
std::string doubleBytes(double value) { return littleEndian(std::bit_cast<std::uint64_t>(value), 8); }
// A 4-byte pattern that the tests below expect to read as kMissingValue.
const std::string kMissingFloat("\xCE\x97\x40\xFB", 4);

// Builds a file record by record; `finish` closes it with the end mark.
struct FileBuilder {
  StringByteSink sink;
  // Members are built in declaration order, so sink exists before the writer that is given it.
  UnformattedRecordWriter writer{sink};

  // Writes the three header integers as one record and returns the builder, so calls can be
  // chained.
  FileBuilder& header(std::int16_t variableCount, std::int16_t fileType, std::int16_t precision) {
    writeSysHeaderRecord(writer, variableCount, fileType, precision);
    return *this;
  }
  FileBuilder& record(std::string_view bytes) {
    writer.writeRecord(bytes);
    return *this;
  }
  FileBuilder& names(std::initializer_list<VariableName> list) {
    // One record per name, holding the name's text.
    for (const VariableName& name : list) writer.writeRecord(nameText(name));
    return *this;
  }
  // Writes the end mark, then reads the written bytes back through a memory source.
  std::unique_ptr<UnformattedRecordFile> finish() {
    writer.finish();
    return std::make_unique<UnformattedRecordFile>(std::make_unique<MemoryByteSource>(sink.text()));
  }
};

// Both arrays are indexed by variable slot minus one, for numeric and character values alike.
struct Case {
  std::array<double, kMaxVariables> values{};
  CharacterValues text{};
};

bool readCase(UnformattedRecordFile& file, const VariableDirectory& directory, Case& c) {
  return readSysRecord(file, directory, c.values, c.text);
}

TEST(ReadSysHeader, PositivePrecisionGoesStraightToTheNames) {
  // A positive precision means no comment block: the names follow the header at once.
  auto file = FileBuilder().header(3, 1, 1).names({kX, kY, kName}).finish();
  VariableDirectory directory;
  ASSERT_TRUE(readSysHeader(*file, directory));
  EXPECT_EQ(directory.variableCount, 3);
  EXPECT_EQ(directory.fileType, 1);
  EXPECT_EQ(directory.precision, 1);
  EXPECT_EQ(directory.numericCount, 2);
  EXPECT_EQ(directory.characterCount, 1);
  // name(j) counts from 1, and nameText shows the whole padded name of 12 characters.
  EXPECT_EQ(nameText(directory.name(3)), "    NAME$   ");
  EXPECT_FALSE(directory.isCharacter(1));
  EXPECT_TRUE(directory.isCharacter(3));
}

// Names in three orders; the case record always holds the floats 1.5 and
// 2.5, then the text. `slots` gives where X, Y and NAME$ arrive.
TEST(ReadSysRecord, CharacterValuesAreSpreadIntoDirectoryOrder) {
  // The slot of each name in the list, counted from 1.
  struct OrderCase {
    std::initializer_list<VariableName> names;
    int xSlot, ySlot, nameSlot;
  };
  const OrderCase cases[] = {
      {{kX, kY, kName}, 1, 2, 3},
      {{kY, kName, kX}, 3, 1, 2},
      {{kName, kX, kY}, 2, 3, 1},
  };
  for (const OrderCase& c : cases) {
    auto file = FileBuilder()
                    .header(3, 1, 1)
                    .names(c.names)
                    .record(floatBytes(1.5f) + floatBytes(2.5f) + "SMITH       ")
                    .finish();
    VariableDirectory directory;
    ASSERT_TRUE(readSysHeader(*file, directory));
    Case read;
    ASSERT_TRUE(readCase(*file, directory, read));
    // The first numeric variable in the name list takes the first value.
    const int first = std::min(c.xSlot, c.ySlot);
    // For {kY, kName, kX}, Y is in slot 1 and X in slot 3, so slot 1 gets 1.5, slot 3 gets 2.5 and
    // the text goes to slot 2.
    const int second = std::max(c.xSlot, c.ySlot);
    EXPECT_EQ(read.values.at(first - 1), 1.5) << "NAME$ in slot " << c.nameSlot;
    EXPECT_EQ(read.values.at(second - 1), 2.5) << "NAME$ in slot " << c.nameSlot;
    EXPECT_EQ(nameText(read.text.at(c.nameSlot - 1)), "SMITH       ") << "NAME$ in slot " << c.nameSlot;
    // The file holds only one case, so the next read fails.
    EXPECT_FALSE(readCase(*file, directory, read));
  }
}

TEST(ReadSysRecord, FourByteMissingCodeBecomesExactlyTheMissingValue) {
  auto file = FileBuilder()
                  .header(3, 1, 1)
                  .names({kX, kY, laidOut("       Z")})
                  .record(kMissingFloat + floatBytes(1.5f) + floatBytes(0.1f))
                  .finish();
  VariableDirectory directory;
  ASSERT_TRUE(readSysHeader(*file, directory));
  Case read;
  ASSERT_TRUE(readCase(*file, directory, read));
  // The missing code comes out as exactly -1.0e36, the same double as kMissingValue.
  EXPECT_EQ(read.values.at(0), -1.0e36);
  EXPECT_EQ(read.values.at(0), kMissingValue);
  EXPECT_EQ(read.values.at(1), 1.5);
  EXPECT_EQ(read.values.at(2), static_cast<double>(0.1f));  // widened exactly, not rounded to 0.1
}

TEST(ReadSysRecord, EightByteValuesAreTakenAsTheyAre) {
  // Precision 2 means 8-byte values; the names mix numeric and character variables, yet the record
  // holds both doubles before both texts.
  auto file = FileBuilder()
                  .header(4, 1, 2)
                  .names({laidOut("    NAME$"), kX, laidOut("    CITY$"), kY})
                  .record(doubleBytes(0.1) + doubleBytes(-1.0e36) + "ANN         " + "ROME        ")
                  .finish();
  VariableDirectory directory;
  ASSERT_TRUE(readSysHeader(*file, directory));
  EXPECT_EQ(directory.numericCount, 2);
  EXPECT_EQ(directory.characterCount, 2);
  Case read;
  ASSERT_TRUE(readCase(*file, directory, read));
  EXPECT_EQ(nameText(read.text.at(0)), "ANN         ");
  EXPECT_EQ(read.values.at(1), 0.1);
  EXPECT_EQ(nameText(read.text.at(2)), "ROME        ");
  // A double of -1.0e36 already equals the missing value and passes through unchanged.
  EXPECT_EQ(read.values.at(3), kMissingValue);
}

TEST(ReadSysRecord, OnlyCharacterVariables) {
  auto file = FileBuilder()
                  .header(2, 1, 2)
                  .names({laidOut("       A$"), laidOut("       B$")})
                  .record("FIRST       SECOND      ")
                  .finish();
  VariableDirectory directory;
  ASSERT_TRUE(readSysHeader(*file, directory));
  // With no numeric variables, the case record is text alone.
  EXPECT_EQ(directory.numericCount, 0);
  Case read;
  ASSERT_TRUE(readCase(*file, directory, read));
  EXPECT_EQ(nameText(read.text.at(0)), "FIRST       ");
  EXPECT_EQ(nameText(read.text.at(1)), "SECOND      ");
}

// The second record holds one value where two are needed; the read fails and stays failed,
// although a whole third record follows.
TEST(ReadSysRecord, ShortCaseRecordEndsTheData) {
  auto file = FileBuilder()
                  .header(2, 1, 2)
                  .names({kX, kY})
                  .record(doubleBytes(1.0) + doubleBytes(2.0))
                  .record(doubleBytes(3.0))
                  .record(doubleBytes(5.0) + doubleBytes(6.0))
                  .finish();
  VariableDirectory directory;
  ASSERT_TRUE(readSysHeader(*file, directory));
  Case read;
  ASSERT_TRUE(readCase(*file, directory, read));
  EXPECT_EQ(read.values.at(1), 2.0);
  EXPECT_FALSE(readCase(*file, directory, read));
  EXPECT_FALSE(readCase(*file, directory, read));
}

// The cases of a file whose head is whole, read to where they stop.
struct CaseRun {
  int delivered = 0;
  CaseReading::Result last = CaseReading::Result::Delivered;
  std::int32_t notNumbers = 0;
  std::vector<double> values;  // every numeric value delivered, in order
};

// Reads the header, then calls readSysCase until it returns anything but Delivered, summing
// notNumbers over every call and collecting the numeric slots of each delivered case.
CaseRun readAllCases(const std::string& bytes) {
  UnformattedRecordFile file(std::make_unique<MemoryByteSource>(bytes));
  VariableDirectory directory;
  // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning void.
  EXPECT_TRUE(readSysHeader(file, directory));
  CaseRun run;
  Case read;
  for (;;) {
    const CaseReading reading = readSysCase(file, directory, read.values, read.text);
    run.notNumbers += reading.notNumbers;
    run.last = reading.result;
    if (reading.result != CaseReading::Result::Delivered) return run;
    ++run.delivered;
    for (int j = 1; j <= directory.variableCount; ++j) {
      if (!directory.isCharacter(j)) run.values.push_back(read.values.at(static_cast<std::size_t>(j - 1)));
    }
  }
}

TEST(ReadSysCase, ACaseThatCannotBeReadIsDamageNotTheEnd) {
  FileBuilder builder;
  builder.header(2, 1, 2).names({kX, kY});
  for (int k = 0; k < 3; ++k) builder.record(doubleBytes(k) + doubleBytes(10 + k));
  builder.writer.finish();
  // The header record, two name records, three case records and the end mark.
  const std::string whole = builder.sink.text();
  // The records of 16 bytes take 18 with their length bytes; the end mark
  // is the last byte.
  const std::size_t thirdRecord = whole.size() - 1 - 18;
  std::string lengthChanged = whole;
  // 15 in place of 16, so the leading length byte no longer matches the trailing one.
  lengthChanged[thirdRecord] = 0x0F;
  std::string trailingChanged = whole;
  // thirdRecord + 17 is the trailing length byte, after the leading byte and 16 data bytes; 0x11
  // is 17 in place of 16.
  trailingChanged[thirdRecord + 17] = 0x11;
  std::string endMarkBefore = whole;
  // The end mark stands where the third record's leading length byte was, with the rest of that
  // record still after it.
  endMarkBefore[thirdRecord] = static_cast<char>(0x82);
  struct DamageCase {
    const char* label;
    std::string bytes;
    int delivered;
    CaseReading::Result last;
  };
  // The cut case keeps the third record's leading length byte and 8 of its 16 bytes. A second copy
  // after the end mark is damage even though all three cases arrive, while 0x1A bytes after it
  // still end the data cleanly.
  const DamageCase cases[] = {
      {"whole", whole, 3, CaseReading::Result::EndOfData},
      {"without its end mark", whole.substr(0, whole.size() - 1), 3, CaseReading::Result::Damaged},
      {"cut in the third record", whole.substr(0, thirdRecord + 9), 2, CaseReading::Result::Damaged},
      {"cut after the third record's leading length byte", whole.substr(0, thirdRecord + 1), 2,
       CaseReading::Result::Damaged},
      {"the third record's length marks shorter", lengthChanged, 2, CaseReading::Result::Damaged},
      {"the third record's trailing length byte changed", trailingChanged, 2, CaseReading::Result::Damaged},
      {"the end mark in place of the third record's length byte", endMarkBefore, 2, CaseReading::Result::Damaged},
      {"a second copy after the end mark", whole + whole, 3, CaseReading::Result::Damaged},
      {"end-of-file marks after the end mark", whole + "\x1a\x1a", 3, CaseReading::Result::EndOfData},
  };
  for (const DamageCase& c : cases) {
    const CaseRun run = readAllCases(c.bytes);
    EXPECT_EQ(run.delivered, c.delivered) << c.label;
    EXPECT_EQ(run.last, c.last) << c.label;
  }
}

TEST(ReadSysCase, ValuesThatAreNotNumbersAreMissing) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  FileBuilder doubles;
  doubles.header(2, 1, 2).names({kX, kY});
  doubles.record(doubleBytes(std::numeric_limits<double>::quiet_NaN()) + doubleBytes(1.5));
  doubles.record(doubleBytes(-kInfinity) + doubleBytes(kInfinity));
  doubles.record(doubleBytes(-1.0e36) + doubleBytes(2.5));
  doubles.writer.finish();
  const CaseRun fromDoubles = readAllCases(doubles.sink.text());
  EXPECT_EQ(fromDoubles.delivered, 3);
  // NaN, minus infinity and infinity count once each; -1.0e36 is the missing value itself and is
  // not counted.
  EXPECT_EQ(fromDoubles.notNumbers, 3);
  // X then Y for each of the three cases, with every non-number turned into the missing value.
  EXPECT_EQ(fromDoubles.values, (std::vector<double>{kMissingValue, 1.5, kMissingValue, kMissingValue, kMissingValue, 2.5}));

  FileBuilder floats;
  floats.header(2, 1, 1).names({kX, kY});
  floats.record(littleEndian(0x7FC00000u, 4) + floatBytes(1.5f));
  floats.record(littleEndian(0xFF800000u, 4) + kMissingFloat);
  floats.writer.finish();
  const CaseRun fromFloats = readAllCases(floats.sink.text());
  EXPECT_EQ(fromFloats.delivered, 2);
  // The two bit patterns and kMissingFloat all read as missing, but only the two patterns count as
  // not numbers.
  EXPECT_EQ(fromFloats.notNumbers, 2);
  EXPECT_EQ(fromFloats.values, (std::vector<double>{kMissingValue, 1.5, kMissingValue, kMissingValue}));
}

TEST(ReadSysHeader, CommentBlockReadsLikeTheFileWithoutIt) {
  const std::string caseRecord = floatBytes(4.0f) + "TEXT        ";
  auto plain = FileBuilder().header(2, 1, 1).names({kX, kName}).record(caseRecord).finish();
  // Precision 0 opens a comment block: a 72-byte comment record, then a closing record that starts
  // with $, then the real header and names.
  auto commented = FileBuilder()
                       .header(2, 1, 0)
                       .record(std::string(72, 'c'))
                       .record("$" + std::string(71, ' '))
                       .header(2, 1, 1)
                       .names({kX, kName})
                       .record(caseRecord)
                       .finish();
  VariableDirectory expected;
  VariableDirectory directory;
  ASSERT_TRUE(readSysHeader(*plain, expected));
  ASSERT_TRUE(readSysHeader(*commented, directory));
  EXPECT_EQ(directory.variableCount, expected.variableCount);
  EXPECT_EQ(directory.fileType, expected.fileType);
  EXPECT_EQ(directory.precision, expected.precision);
  // Compared whole, so every name slot, the unused ones included, must match the file without
  // comments.
  EXPECT_EQ(directory.names, expected.names);
  EXPECT_EQ(directory.numericCount, 1);
  EXPECT_EQ(directory.characterCount, 1);
  Case read;
  ASSERT_TRUE(readCase(*commented, directory, read));
  EXPECT_EQ(read.values.at(0), 4.0);
  EXPECT_EQ(nameText(read.text.at(1)), "TEXT        ");
}

TEST(ReadSysHeader, FailuresOfTheHead) {
  const std::string comment(72, 'c');
  const std::string closing = "$" + std::string(71, ' ');
  struct HeadCase {
    const char* label;
    std::string bytes;  // a whole file
    bool accepted;
    int variableCount;  // in the directory afterwards
  };
  // Runs the steps on a fresh builder and returns the finished bytes, end mark included.
  const auto build = [](auto&& steps) {
    FileBuilder b;
    steps(b);
    b.writer.finish();
    return b.sink.text();
  };
  // variableCount afterwards counts the names read before a failure: 2 when NV is 3 but only two
  // names follow, and 1 when the second name record has 7 bytes instead of 12. A 4-byte header is
  // rejected, while an 8-byte one is accepted with one variable, so bytes past the three integers
  // are ignored.
  const HeadCase cases[] = {
      {"comment header with NV 25 and type 6", build([&](FileBuilder& b) {
         b.header(25, 6, 0).record(closing).header(1, 1, 2).names({kX});
       }),
       false, 0},
      {"comment header with NV 25 and type 5", build([&](FileBuilder& b) {
         b.header(25, 5, 0).record(closing).header(1, 1, 2).names({kX});
       }),
       true, 1},
      {"negative precision also opens a comment block", build([&](FileBuilder& b) {
         b.header(1, 1, -1).record(comment).record(closing).header(1, 1, 2).names({kX});
       }),
       true, 1},
      {"comment record shorter than 72 bytes", build([&](FileBuilder& b) {
         b.header(1, 1, 0).record(std::string(71, 'c')).record(closing).header(1, 1, 2).names({kX});
       }),
       false, 0},
      {"comment block without its closing record", build([&](FileBuilder& b) {
         b.header(1, 1, 0).record(comment).record(comment);
       }),
       false, 0},
      {"no second header after the comments", build([&](FileBuilder& b) { b.header(1, 1, 0).record(closing); }),
       false, 0},
      {"header shorter than three integers", build([&](FileBuilder& b) { b.record(std::string("\x01\x00\x01\x00", 4)); }),
       false, 0},
      {"header record longer than three integers", build([&](FileBuilder& b) {
         b.record(std::string("\x01\x00\x01\x00\x02\x00\x7F\x7F", 8)).names({kX});
       }),
       true, 1},
      {"fewer name records than NV", build([&](FileBuilder& b) { b.header(3, 1, 2).names({kX, kY}); }), false, 2},
      {"name record shorter than 12 bytes", build([&](FileBuilder& b) { b.header(2, 1, 2).names({kX}).record("      Y"); }),
       false, 1},
      {"NV above 200", build([&](FileBuilder& b) { b.header(201, 1, 2); }), false, 0},
      {"negative NV", build([&](FileBuilder& b) { b.header(-1, 1, 2); }), false, 0},
      {"empty file", "", false, 0},
      {"wrong file mark", std::string("X\x06\x01\x00\x01\x00\x02\x00\x06\x82", 10), false, 0},
  };
  for (const HeadCase& c : cases) {
    UnformattedRecordFile file(std::make_unique<MemoryByteSource>(c.bytes));
    VariableDirectory directory;
    EXPECT_EQ(readSysHeader(file, directory), c.accepted) << c.label;
    EXPECT_EQ(directory.variableCount, c.variableCount) << c.label;
    // Holds for rejected heads too: every counted variable is either numeric or character.
    EXPECT_EQ(directory.numericCount + directory.characterCount, directory.variableCount) << c.label;
  }
}

TEST(ReadSysHeader, TwoHundredVariablesFillTheDirectory) {
  FileBuilder b;
  b.header(kMaxVariables, 1, 2);
  std::string caseRecord;
  for (int j = 1; j <= kMaxVariables; ++j) {
    // j % 100 makes names repeat, such as V(1) for j 1 and 101, so duplicate names are accepted.
    b.names({laidOut("       V(" + std::to_string(j % 100) + ")")});
    // Variable j holds the value j, so the first and last slots show whether all 200 values
    // arrived in order.
    caseRecord += doubleBytes(j);
  }
  auto file = b.record(caseRecord).finish();
  VariableDirectory directory;
  ASSERT_TRUE(readSysHeader(*file, directory));
  EXPECT_EQ(directory.variableCount, kMaxVariables);
  Case read;
  ASSERT_TRUE(readCase(*file, directory, read));
  EXPECT_EQ(read.values.at(0), 1.0);
  EXPECT_EQ(read.values.at(kMaxVariables - 1), static_cast<double>(kMaxVariables));
}

TEST(ReadSysHeader, FailureLeavesNoNamesOfAnEarlierFile) {
  auto good = FileBuilder().header(3, 1, 2).names({kX, kY, kName}).finish();
  // NV is 3, but only one name follows before the end mark.
  auto cut = FileBuilder().header(3, 1, 2).names({kY}).finish();
  VariableDirectory directory;
  ASSERT_TRUE(readSysHeader(*good, directory));
  ASSERT_FALSE(readSysHeader(*cut, directory));
  // Only the name read before the failure counts: slot 1 holds Y, and slots 2 and 3 are blank
  // instead of keeping names from the earlier file.
  EXPECT_EQ(directory.variableCount, 1);
  EXPECT_EQ(directory.name(1), kY);
  EXPECT_EQ(nameText(directory.names.at(1)), std::string(12, ' '));
  EXPECT_EQ(nameText(directory.names.at(2)), std::string(12, ' '));
}

TEST(ReadSysRecord, FileWithoutCasesHasNoFirstCase) {
  auto file = FileBuilder().header(2, 1, 2).names({kX, kY}).finish();
  VariableDirectory directory;
  ASSERT_TRUE(readSysHeader(*file, directory));
  Case read;
  // The end mark directly follows the names, so there is no first case.
  EXPECT_FALSE(readCase(*file, directory, read));
}

TEST(ReadSysHeader, ReadingTheHeaderAgainStartsOverAtTheFirstCase) {
  auto file = FileBuilder()
                  .header(1, 1, 0)
                  .record("$" + std::string(71, ' '))
                  .header(1, 1, 2)
                  .names({kX})
                  .record(doubleBytes(10.0))
                  .record(doubleBytes(20.0))
                  .finish();
  VariableDirectory directory;
  Case read;
  for (int pass = 1; pass <= 2; ++pass) {
    // Each call starts from the beginning of the file, so after one case it leads back to the
    // first case.
    ASSERT_TRUE(readSysHeader(*file, directory)) << "pass " << pass;
    ASSERT_TRUE(readCase(*file, directory, read));
    EXPECT_EQ(read.values.at(0), 10.0) << "pass " << pass;
    if (pass == 1) continue;  // the second pass starts over after only one case
    ASSERT_TRUE(readCase(*file, directory, read));
    EXPECT_EQ(read.values.at(0), 20.0);
    EXPECT_FALSE(readCase(*file, directory, read));
  }
  // And once more after the data has ended.
  ASSERT_TRUE(readSysHeader(*file, directory));
  ASSERT_TRUE(readCase(*file, directory, read));
  EXPECT_EQ(read.values.at(0), 10.0);
}

}  // namespace
}  // namespace pellucida
