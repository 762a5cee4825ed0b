// Writing the layout that the .SYS reader takes: the block structure of
// logical records, and the header, comment, name and case records on it.
// The program itself never writes data files; the conversion tools and the
// tests that build data files do.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "datafile/sys_layout.h"
#include "datafile/variable_directory.h"
#include "platform/byte_io.h"

namespace pellucida {

// Writes the file mark at construction, then whole logical records, each
// split into full 128-byte blocks and one last block.
class UnformattedRecordWriter {
 public:
  explicit UnformattedRecordWriter(ByteSink& sink);

  void writeRecord(std::span<const std::uint8_t> bytes);
  void writeRecord(std::string_view bytes);
  // The end mark; nothing may be written after it.
  void finish();

 private:
  ByteSink& sink_;
};

// The three 16-bit integers of a header record.
void writeSysHeaderRecord(UnformattedRecordWriter& writer, std::int16_t variableCount, std::int16_t fileType,
                          std::int16_t precision);
// One comment record: the text, cut or blank-padded to 72 characters.
void writeSysCommentRecord(UnformattedRecordWriter& writer, std::string_view text);
// One name record per variable of the directory.
void writeSysNameRecords(UnformattedRecordWriter& writer, const VariableDirectory& directory);

// The whole head of a file for `directory`: without comment lines, its
// header and names; with them, a comment header (precision 0, same variable
// count and file type), one record per line, a closing record "$", then the
// header and names. The caller keeps the lines to 72 characters, none
// beginning with '$', and the variable count plus file type within the
// limit that readers of a comment header apply.
void writeSysHead(UnformattedRecordWriter& writer, const VariableDirectory& directory,
                  std::span<const std::string_view> commentLines);

// One case: values[j-1] for numeric variable j, characterValues[j-1] for
// character variable j, stored numeric values first, then character values.
// With 8-byte values (precision 2) doubles are written as they are; with
// 4-byte values each is rounded to the nearest float, and the missing value
// becomes the 4-byte missing code.
void writeSysCase(UnformattedRecordWriter& writer, const VariableDirectory& directory,
                  std::span<const double> values, const CharacterValues& characterValues);

}  // namespace pellucida
