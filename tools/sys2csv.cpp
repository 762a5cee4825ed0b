// sys2csv: writes the variables and cases of a .SYS data file as
// comma-separated text.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/csv_conversion.h"
#include "datafile/record_file.h"
#include "platform/byte_io.h"
#include "tool_arguments.h"
#include "tool_files.h"

namespace {

constexpr std::string_view kProgram = "sys2csv";
constexpr std::string_view kUsage =
    "Usage: sys2csv INPUT.SYS [OUTPUT.csv]\n"
    "Writes a .SYS data file as CSV: a header row of variable names, then one\n"
    "row per case, missing values as empty cells. Without OUTPUT.csv the text\n"
    "goes to the standard output.\n"
    "  --help  show this text\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace pellucida;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const tools::OptionReader noOptions = [](const std::string&, tools::OptionValues&) {
    return tools::OptionResult::Unknown;
  };
  std::vector<std::string> paths;
  if (const std::optional<int> status = tools::readArguments({kProgram, kUsage, 1, 2}, arguments, noOptions, paths)) {
    return *status;
  }
  const std::string& input = paths[0];

  std::string contents;
  if (!tools::readInput(kProgram, input, contents)) return 1;
  UnformattedRecordFile file(std::make_unique<MemoryByteSource>(contents));
  StringByteSink csv;
  std::string reason;
  if (!convertSysToCsv(file, csv, reason)) {
    tools::writeError(kProgram, input + ": " + reason);
    return 1;
  }
  if (paths.size() == 1) {
    tools::writeStream(stdout, csv.text());
    return 0;
  }
  if (!tools::writeFileWhole(paths[1], csv.text(), reason)) {
    tools::writeError(kProgram, "cannot write " + paths[1] + ": " + reason);
    return 1;
  }
  return 0;
}
