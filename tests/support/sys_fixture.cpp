/*
 * Builds small .SYS files in memory for tests, and reads the comment block back out of one. A
 * variable directory is filled from the typed names and written as the file's head through an
 * unformatted record writer into a string sink. One record per case follows, with every character
 * variable blank. sysCommentLines walks the same record structure back to recover the comment
 * lines without their padding.
 */
#include "support/sys_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "datafile/csv_conversion.h"
#include "datafile/record_file.h"
#include "datafile/sys_file_writer.h"
#include "platform/byte_io.h"

namespace pellucida::testing {

// An illegal name is reported as a non-fatal test failure and replaced by a default-constructed
// name, so the file can still be built and the test can report more.
VariableName layoutName(const std::string& typed) {
  const std::optional<VariableName> name = dataFileVariableName(typed);
  if (!name) ADD_FAILURE() << typed << " is not a legal variable name";
  return name.value_or(VariableName{});
}

std::string sysFile(const std::vector<std::string>& names, const std::vector<std::vector<double>>& cases,
                    int fileType, int precision) {
  // Wraps the vectors in the callback form: case k's values are copied, in order, into a span that
  // has one slot per name.
  return sysFile(
      names, cases.size(),
      [&](std::size_t k, std::span<double> values) {
        std::copy(cases[k].begin(), cases[k].end(), values.begin());
      },
      fileType, precision);
}

std::string sysFile(const std::vector<std::string>& names, std::size_t count,
                    const std::function<void(std::size_t, std::span<double>)>& fill, int fileType, int precision) {
  // The counts are narrowed to the directory's 16-bit fields.
  VariableDirectory directory;
  directory.variableCount = static_cast<std::int16_t>(names.size());
  directory.fileType = static_cast<std::int16_t>(fileType);
  directory.precision = static_cast<std::int16_t>(precision);
  for (std::size_t i = 0; i < names.size(); ++i) directory.names.at(i) = layoutName(names[i]);
  // Runs after every name is in place and before writeSysHead writes the directory.
  countVariableKinds(directory);
  StringByteSink sink;
  UnformattedRecordWriter writer(sink);
  writeSysHead(writer, directory, {});
  // One all-blank set of character values, written unchanged with every case.
  CharacterValues text{};
  for (VariableName& value : text) value.fill(' ');
  std::vector<double> values(names.size());
  for (std::size_t k = 0; k < count; ++k) {
    // Values are reset to 0 before each fill, so a slot the callback leaves alone holds 0 rather
    // than the previous case's value.
    std::fill(values.begin(), values.end(), 0.0);
    fill(k, values);
    writeSysCase(writer, directory, values, text);
  }
  // finish closes the last record; the sink's text is complete only after it.
  writer.finish();
  return sink.text();
}

std::vector<std::string> sysCommentLines(const std::string& bytes) {
  UnformattedRecordFile file(std::make_unique<MemoryByteSource>(bytes));
  // Only the first six bytes of the first record are read. Bytes 4 and 5 form a little-endian
  // 16-bit precision: for example, 0xFE then 0xFF gives 0xFFFE, which is -2 as int16_t.
  std::array<std::uint8_t, 6> header{};
  const RecordItem headerItem{header.data(), header.size()};
  std::vector<std::string> lines;
  if (file.readRecord({&headerItem, 1}) != RecordStatus::Ok) return lines;
  const auto precision = static_cast<std::int16_t>(header[4] | (header[5] << 8));
  // A positive precision is taken to mean no comment block, so an empty list is returned; zero or
  // less means 72-byte comment records follow.
  if (precision > 0) return lines;
  // The block ends at a record that begins with '$', or at any read that is not Ok.
  for (;;) {
    std::array<std::uint8_t, 72> record{};
    const RecordItem item{record.data(), record.size()};
    if (file.readRecord({&item, 1}) != RecordStatus::Ok || record[0] == '$') break;
    std::string line(record.begin(), record.end());
    // For an all-blank record find_last_not_of gives npos, and npos + 1 wraps to 0, so the line
    // becomes empty.
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
  }
  return lines;
}

}  // namespace pellucida::testing
