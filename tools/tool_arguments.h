// The command line of the conversion tools: options first or mixed with
// the paths, --help, --version, and "--" before a path that begins with '-'.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tool_files.h"

namespace pellucida::tools {

// Gives an option the argument that follows it as its value.
class OptionValues {
 public:
  OptionValues(const std::vector<std::string>& arguments, std::size_t& next) : arguments_(arguments), next_(next) {}
  // Nothing when no argument is left.
  const std::string* take() { return next_ < arguments_.size() ? &arguments_[next_++] : nullptr; }

 private:
  const std::vector<std::string>& arguments_;
  std::size_t& next_;
};

// Taken; not an option of this tool; or refused, its reason already written.
enum class OptionResult { Taken, Unknown, Refused };
using OptionReader = std::function<OptionResult(const std::string& option, OptionValues& values)>;

// The tools come with the program and carry its version.
inline constexpr std::string_view kToolsVersion = "1.00";

// What a tool's command line must hold besides its options.
struct ToolCommandLine {
  std::string_view program;
  std::string_view usage;
  std::size_t fewestPaths = 1;
  std::size_t mostPaths = 1;
  // What the tool is, for --version: "Data Files for PELLUCIDA".
  std::string_view title;
};

// Reads the arguments into `paths`, handing each option to `readOption`.
// Nothing when the tool is to run; otherwise its exit status: 0 after
// --help (the usage on the standard output) or --version (the version line
// there), 1 when that output cannot be written, 2 after a wrong option (its
// reason and the usage on the standard error) or a wrong number of paths
// (the usage on the standard error).
inline std::optional<int> readArguments(const ToolCommandLine& tool, const std::vector<std::string>& arguments,
                                        const OptionReader& readOption, std::vector<std::string>& paths) {
  bool optionsEnded = false;
  std::size_t next = 0;
  OptionValues values(arguments, next);
  while (next < arguments.size()) {
    const std::string& argument = arguments[next++];
    if (!optionsEnded && argument == "--help") return writeStandardOutput(tool.program, tool.usage) ? 0 : 1;
    if (!optionsEnded && argument == "--version") {
      const std::string version =
          std::string(tool.program) + ", " + std::string(tool.title) + ", Version " + std::string(kToolsVersion) + "\n";
      return writeStandardOutput(tool.program, version) ? 0 : 1;
    }
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
      const OptionResult result = readOption(argument, values);
      if (result == OptionResult::Taken) continue;
      if (result == OptionResult::Unknown) writeError(tool.program, "unknown option " + argument);
      writeErrorText(tool.usage);
      return 2;
    }
    paths.push_back(argument);
  }
  if (paths.size() < tool.fewestPaths || paths.size() > tool.mostPaths) {
    writeErrorText(tool.usage);
    return 2;
  }
  return std::nullopt;
}

}  // namespace pellucida::tools
