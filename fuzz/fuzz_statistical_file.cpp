// The converter's Stata, SPSS and SAS reading (through ReadStat, as csv2sys
// links it) over arbitrary bytes: the first byte chooses the kind of file
// and the options, the rest is written to a file of that kind and read,
// and what was read is converted to a .SYS file.
//
// Checks: reading either gives a table whose rows are the file's records in
// order, or a reason; a conversion succeeds exactly when it reports no
// problem, and writes nothing when it fails.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "datafile/table_conversion.h"
#include "fuzz_support.h"
#include "statistical_files/statistical_file_reader.h"

namespace pellucida::fuzzing {
namespace {

constexpr std::array<std::string_view, 6> kQualifiers = {".dta", ".sav", ".zsav", ".por", ".sas7bdat", ".xpt"};

}  // namespace
}  // namespace pellucida::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellucida;
  using namespace pellucida::fuzzing;
  static const ScratchFolder scratch;
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  const std::string name = "data" + std::string(kQualifiers[choice % kQualifiers.size()]);
  const std::string folder = scratch.freshRun({{name, std::string(reinterpret_cast<const char*>(data + 1), size - 1)}});

  SourceTable table;
  std::string reason;
  if (!tools::readStatisticalFile(folder + "/" + name, table, reason)) {
    check(!reason.empty(), "a file refused without a reason");
    return 0;
  }
  for (std::size_t r = 0; r < table.rowCount(); ++r) {
    check(table.lineOf(r) == static_cast<int>(r) + 1, "a record out of its place");
  }
  ConversionOptions options;
  options.codeText = (choice & 0x40) != 0;
  options.shorten = (choice & 0x80) != 0;
  ConversionReport report;
  StringByteSink sys;
  const bool converted = convertTableToSys(table, options, sys, report);
  check(converted == report.problems.empty(), "the result differs from the problems");
  if (!converted) check(sys.text().empty(), "a failed conversion wrote bytes");
  return 0;
}
