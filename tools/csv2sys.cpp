// csv2sys: converts a comma-separated file with a header row of variable
// names into a .SYS data file.
#include <string>
#include <string_view>
#include <vector>

#include "datafile/csv_conversion.h"
#include "platform/byte_io.h"
#include "tool_files.h"

namespace {

constexpr std::string_view kProgram = "csv2sys";
constexpr std::string_view kUsage =
    "Usage: csv2sys [--float] [--comment TEXT]... INPUT.csv OUTPUT.SYS\n"
    "Converts a CSV file to a .SYS data file of rectangular data.\n"
    "  The first row names the variables (AGE, X(3), NAME$ for text); every\n"
    "  further row is one case. An empty cell, NA or . is a missing value.\n"
    "  --float         store 4-byte values instead of 8-byte values\n"
    "  --comment TEXT  add a comment line (at most 72 characters; repeatable)\n"
    "  --help          show this text\n";

std::string describeError(const std::string& input, const pellucida::ConversionError& error) {
  if (error.line == 0) return error.message;
  std::string where = input + ", line " + std::to_string(error.line);
  if (error.column > 0) where += ", column " + std::to_string(error.column);
  return where + ": " + error.message;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pellucida;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  CsvToSysOptions options;
  std::vector<std::string> paths;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (!optionsEnded && argument == "--help") {
      tools::writeStream(stdout, kUsage);
      return 0;
    }
    if (!optionsEnded && argument == "--float") {
      options.fourByte = true;
    } else if (!optionsEnded && argument == "--comment") {
      if (i + 1 == arguments.size()) {
        tools::writeError(kProgram, "--comment needs a text");
        tools::writeStream(stderr, kUsage);
        return 2;
      }
      options.comments.push_back(arguments[++i]);
    } else if (!optionsEnded && argument == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
      tools::writeError(kProgram, "unknown option " + argument);
      tools::writeStream(stderr, kUsage);
      return 2;
    } else {
      paths.push_back(argument);
    }
  }
  if (paths.size() != 2) {
    tools::writeStream(stderr, kUsage);
    return 2;
  }
  const std::string& input = paths[0];
  const std::string& output = paths[1];

  std::string csv;
  std::string reason;
  if (!tools::readWholeFile(input, csv, reason)) {
    tools::writeError(kProgram, "cannot read " + input + ": " + reason);
    return 1;
  }
  StringByteSink bytes;
  ConversionError error;
  if (!convertCsvToSys(csv, options, bytes, error)) {
    tools::writeError(kProgram, describeError(input, error));
    return 1;
  }
  if (!tools::writeFileWhole(output, bytes.text(), reason)) {
    tools::writeError(kProgram, "cannot write " + output + ": " + reason);
    return 1;
  }
  return 0;
}
