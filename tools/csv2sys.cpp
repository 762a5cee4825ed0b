// csv2sys: converts a comma-separated file with a header row of variable
// names into a .SYS data file.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/csv_conversion.h"
#include "datafile/sys_layout.h"
#include "platform/byte_io.h"
#include "tool_arguments.h"
#include "tool_files.h"

namespace {

constexpr std::string_view kProgram = "csv2sys";
std::string usageText() {
  return "Usage: csv2sys [--float] [--comment TEXT]... INPUT.csv OUTPUT.SYS\n"
         "Converts a CSV file to a .SYS data file of rectangular data.\n"
         "  The first row names the variables (AGE, X(3), NAME$ for text); every\n"
         "  further row is one case. An empty cell, NA or . is a missing value.\n"
         "  --float         store 4-byte values instead of 8-byte values\n"
         "  --comment TEXT  add a comment line (at most " +
         std::to_string(pellucida::kSysCommentLength) +
         " characters; repeatable)\n"
         "  --help          show this text\n";
}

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
  const std::string usage = usageText();
  CsvToSysOptions options;
  const tools::OptionReader readOption = [&options](const std::string& option, tools::OptionValues& values) {
    if (option == "--float") {
      options.fourByte = true;
      return tools::OptionResult::Taken;
    }
    if (option == "--comment") {
      const std::string* text = values.take();
      if (text == nullptr) {
        tools::writeError(kProgram, "--comment needs a text");
        return tools::OptionResult::Refused;
      }
      options.comments.push_back(*text);
      return tools::OptionResult::Taken;
    }
    return tools::OptionResult::Unknown;
  };
  std::vector<std::string> paths;
  if (const std::optional<int> status = tools::readArguments({kProgram, usage, 2, 2}, arguments, readOption, paths)) {
    return *status;
  }
  const std::string& input = paths[0];
  const std::string& output = paths[1];

  std::string csv;
  if (!tools::readInput(kProgram, input, csv)) return 1;
  StringByteSink bytes;
  ConversionError error;
  if (!convertCsvToSys(csv, options, bytes, error)) {
    tools::writeError(kProgram, describeError(input, error));
    return 1;
  }
  std::string reason;
  if (!tools::writeFileWhole(output, bytes.text(), reason)) {
    tools::writeError(kProgram, "cannot write " + output + ": " + reason);
    return 1;
  }
  return 0;
}
