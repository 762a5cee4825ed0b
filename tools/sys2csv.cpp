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
#include "platform/file_replacement.h"
#include "tool_arguments.h"
#include "tool_files.h"

namespace {

constexpr std::string_view kProgram = "sys2csv";
constexpr std::string_view kUsage =
    "Usage: sys2csv INPUT.SYS [OUTPUT.csv]\n"
    "Writes a .SYS data file as CSV: a header row of variable names, then one\n"
    "row per case, missing values as empty cells. Without OUTPUT.csv the text\n"
    "goes to the standard output.\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace pellucida;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  // sys2csv has no options of its own, so any other argument beginning with '-' (before "--") is
  // reported as unknown, and the tool ends with status 2.
  const tools::OptionReader noOptions = [](const std::string&, tools::OptionValues&) {
    return tools::OptionResult::Unknown;
  };
  std::vector<std::string> paths;
  // Returns a status for --help, --version or a wrong command line; otherwise one or two paths
  // follow.
  if (const std::optional<int> status =
          tools::readArguments({kProgram, kUsage, 1, 2, "PELLUCIDA Data Files as CSV"}, arguments, noOptions, paths)) {
    return *status;
  }
  const std::string& input = paths[0];
  const std::string output = paths.size() == 2 ? paths[1] : std::string();
  // The output is only checked when one is named: a path that is the input itself, a folder, a
  // device or a pipe is refused here, before the input is read.
  if (!output.empty() && !tools::checkOutput(kProgram, input, output)) return 1;

  std::string contents;
  if (!tools::readInput(kProgram, input, contents)) return 1;
  UnformattedRecordFile file(std::make_unique<MemoryByteSource>(contents));
  std::string reason;
  std::vector<std::string> notes;
  // Used for both destinations; the notes reach the standard error only after a conversion that
  // succeeds.
  const auto convert = [&](ByteSink& out) {
    if (!convertSysToCsv(file, out, reason, &notes)) {
      tools::writeError(kProgram, input + ": " + reason);
      return false;
    }
    for (const std::string& note : notes) tools::writeError(kProgram, "note: " + input + ": " + note);
    return true;
  };
  // The rows go to their place as they are made.
  if (output.empty()) {
    tools::StandardOutput out;
    if (!convert(out)) return 1;
    return out.finish(kProgram) ? 0 : 1;
  }
  FileReplacement replacement;
  if (!tools::openOutput(kProgram, replacement, output)) return 1;
  // A failed conversion returns before commitOutput, so the new file is never put in place.
  if (!convert(replacement)) return 1;
  return tools::commitOutput(kProgram, replacement, output) ? 0 : 1;
}
