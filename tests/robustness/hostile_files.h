// Data files that no ordinary program writes, built in memory for the
// robustness tests: any bit pattern in any value, any variable count.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/sys_file_writer.h"
#include "program_limits.h"
#include "platform/byte_io.h"
#include "support/sys_fixture.h"

namespace pellucida::testing {

// A rectangular file of numeric variables whose cases hold the given bit
// patterns as they are: 8 bytes each with `eightByte`, else the low 4 bytes.
inline std::string rawSysFile(const std::vector<std::string>& names, const std::vector<std::vector<std::uint64_t>>& cases,
                              bool eightByte) {
  StringByteSink sink;
  UnformattedRecordWriter writer(sink);
  writeSysHeaderRecord(writer, static_cast<std::int16_t>(names.size()), 1, eightByte ? 2 : 1);
  for (const std::string& name : names) writer.writeRecord(nameText(layoutName(name)));
  for (const std::vector<std::uint64_t>& values : cases) {
    std::string record;
    for (std::uint64_t bits : values) {
      for (int b = 0; b < (eightByte ? 8 : 4); ++b, bits >>= 8) record.push_back(static_cast<char>(bits & 0xFF));
    }
    writer.writeRecord(record);
  }
  writer.finish();
  return sink.text();
}

// The name of variable j of a generated file: V1, V2, ... Appended rather
// than written "V" + std::to_string(j), for which GCC 12 at -O3 reports a
// false overlap inside the standard library.
inline std::string numberedName(int j) {
  std::string name = "V";
  name += std::to_string(j);
  return name;
}

inline std::uint64_t bitsOf(double value) { return std::bit_cast<std::uint64_t>(value); }
inline std::uint64_t bitsOf(float value) { return std::bit_cast<std::uint32_t>(value); }

}  // namespace pellucida::testing
