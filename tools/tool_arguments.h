// The command line of a tool: its options, "--" that ends them, and the
// names of its files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tool_files.h"

namespace pellucida::tools {

struct ToolOption {
  std::string_view name;  // as typed, "--json"
  bool takesValue = false;
};

struct ToolArguments {
  std::vector<std::string> paths;
  std::vector<std::pair<std::string, std::string>> options;  // name and value, in the order given

  bool has(std::string_view name) const {
    for (const auto& option : options) {
      if (option.first == name) return true;
    }
    return false;
  }
  // The value of the last occurrence of the option.
  std::optional<std::string> value(std::string_view name) const {
    std::optional<std::string> found;
    for (const auto& option : options) {
      if (option.first == name) found = option.second;
    }
    return found;
  }
};

// Reads the arguments. Returns the exit status when the tool ends here: 0
// after --help (the usage on the standard output), 2 after a wrong use (a
// message and the usage on the standard error).
inline std::optional<int> readArguments(std::string_view program, std::string_view usage, int argc, char** argv,
                                        const std::vector<ToolOption>& known, std::size_t fewestPaths,
                                        std::size_t mostPaths, ToolArguments& arguments) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      arguments.paths.push_back(argument);
      continue;
    }
    if (argument == "--help") {
      writeStream(stdout, usage);
      return 0;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    const ToolOption* option = nullptr;
    for (const ToolOption& candidate : known) {
      if (candidate.name == argument) option = &candidate;
    }
    if (option == nullptr) {
      writeError(program, "unknown option " + argument);
      writeStream(stderr, usage);
      return 2;
    }
    if (option->takesValue && i + 1 == argc) {
      writeError(program, argument + " needs a value");
      writeStream(stderr, usage);
      return 2;
    }
    arguments.options.emplace_back(argument, option->takesValue ? argv[++i] : "");
  }
  if (arguments.paths.size() < fewestPaths || arguments.paths.size() > mostPaths) {
    writeStream(stderr, usage);
    return 2;
  }
  return std::nullopt;
}

}  // namespace pellucida::tools
