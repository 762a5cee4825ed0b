/*
 * Lays out .SYS files on a ByteSink. An UnformattedRecordWriter writes the file mark when it is
 * built and then frames each logical record in 128-byte blocks; finish writes the end mark and
 * flushes the sink. The free functions put header, comment, name and case records on that block
 * layer, so a caller builds the writer, calls writeSysHead, calls writeSysCase once per case and
 * then calls finish. Integers and values are stored least significant byte first, whatever the
 * processor's byte order.
 */
#include "datafile/sys_file_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <string>

#include "datafile/sys_layout.h"
#include "program_limits.h"

namespace pellucida {

namespace {

void writeByte(ByteSink& sink, std::uint8_t byte) {
  const char c = static_cast<char>(byte);
  sink.write(std::string_view(&c, 1));
}

// Appends the low `size` bytes of `bits` by shifting, so the result does not depend on the
// processor's byte order: 0x0102 with size 2 appends 02 then 01.
void appendLittleEndian(std::string& out, std::uint64_t bits, int size) {
  for (int b = 0; b < size; ++b) {
    out.push_back(static_cast<char>(bits & 0xFF));
    bits >>= 8;
  }
}

}  // namespace

UnformattedRecordWriter::UnformattedRecordWriter(ByteSink& sink) : sink_(sink) {
  writeByte(sink_, kSysFileMark);
}

void UnformattedRecordWriter::writeRecord(std::span<const std::uint8_t> bytes) {
  writeRecord(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A 300-byte record becomes two full blocks, each 0x81, 128 bytes, 0x81, then a last block of 44
// bytes framed by 0x2C on both sides. An empty record is just two zero length bytes.
void UnformattedRecordWriter::writeRecord(std::string_view bytes) {
  // A record of exactly 128 bytes fits one last block; only longer ones
  // need full blocks before it.
  while (bytes.size() > kSysBlockLength) {
    writeByte(sink_, kSysFullBlock);
    sink_.write(bytes.substr(0, kSysBlockLength));
    writeByte(sink_, kSysFullBlock);
    bytes.remove_prefix(kSysBlockLength);
  }
  // After the loop at most 128 bytes remain, so the cast to one byte is exact.
  const auto length = static_cast<std::uint8_t>(bytes.size());
  writeByte(sink_, length);
  sink_.write(bytes);
  writeByte(sink_, length);
}

void UnformattedRecordWriter::finish() {
  writeByte(sink_, kSysEndMark);
  sink_.flush();
}

void writeSysHeaderRecord(UnformattedRecordWriter& writer, std::int16_t variableCount, std::int16_t fileType,
                          std::int16_t precision) {
  std::string record;
  // Each field is its two's-complement 16 bits; a precision of -1, for example, is written FF FF.
  appendLittleEndian(record, static_cast<std::uint16_t>(variableCount), 2);
  appendLittleEndian(record, static_cast<std::uint16_t>(fileType), 2);
  appendLittleEndian(record, static_cast<std::uint16_t>(precision), 2);
  writer.writeRecord(record);
}

void writeSysCommentRecord(UnformattedRecordWriter& writer, std::string_view text) {
  // Cutting and then padding makes every comment record exactly 72 bytes, which always fits one
  // last block.
  std::string record(text.substr(0, kSysCommentLength));
  record.resize(kSysCommentLength, ' ');
  writer.writeRecord(record);
}

void writeSysNameRecords(UnformattedRecordWriter& writer, const VariableDirectory& directory) {
  for (int j = 1; j <= directory.variableCount; ++j) writer.writeRecord(nameText(directory.name(j)));
}

void writeSysHead(UnformattedRecordWriter& writer, const VariableDirectory& directory,
                  std::span<const std::string_view> commentLines) {
  if (!commentLines.empty()) {
    // Precision 0 is what hasCommentBlock takes as announcing comments; the reader checks this
    // record's variable count plus file type against its limit.
    writeSysHeaderRecord(writer, directory.variableCount, directory.fileType, 0);
    for (const std::string_view line : commentLines) writeSysCommentRecord(writer, line);
    // The blank-padded "$" record is the one the reader's comment loop stops on.
    writeSysCommentRecord(writer, std::string_view(&kSysCommentEnd, 1));
  }
  writeSysHeaderRecord(writer, directory.variableCount, directory.fileType, directory.precision);
  writeSysNameRecords(writer, directory);
}

void writeSysCase(UnformattedRecordWriter& writer, const VariableDirectory& directory,
                  std::span<const double> values, const CharacterValues& characterValues) {
  const bool eightByte = hasEightByteValues(directory.precision);
  std::string record;
  for (int j = 1; j <= directory.variableCount; ++j) {
    // The first pass writes only the numeric values, in variable order; the character values
    // follow in a second pass, which is the split the reader undoes.
    if (directory.isCharacter(j)) continue;
    const double value = values[static_cast<std::size_t>(j - 1)];
    if (eightByte) {
      appendLittleEndian(record, std::bit_cast<std::uint64_t>(value), 8);
    } else if (value == kMissingValue) {
      appendLittleEndian(record, kSysMissingFloatBits, 4);
    } else {
      appendLittleEndian(record, std::bit_cast<std::uint32_t>(static_cast<float>(value)), 4);
    }
  }
  for (int j = 1; j <= directory.variableCount; ++j) {
    if (directory.isCharacter(j)) record.append(nameText(characterValues.at(static_cast<std::size_t>(j - 1))));
  }
  writer.writeRecord(record);
}

}  // namespace pellucida
