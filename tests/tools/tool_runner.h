// Runs the built conversion tools as a user would, in a fresh folder.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temporary_folder.h"

namespace pellucida::testing {

struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
  long peakKilobytes = -1;  // where the system tells it
};

inline std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}

// A path that goes into a tool's list of arguments as it is: POSIX paths
// turn into strings by themselves, Windows paths (of wide characters) only
// when asked.
struct ArgumentPath : std::filesystem::path {
  ArgumentPath(std::filesystem::path path) : std::filesystem::path(std::move(path)) {}
#ifdef _WIN32
  operator std::string() const { return string(); }
#endif
};

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary);
  out << contents;
}

// A folder of its own for one test, removed afterwards.
class ToolFolder {
 public:
  ToolFolder() : path_(makeTemporaryFolder("pellucida-tools")) {}
  ~ToolFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ToolFolder(const ToolFolder&) = delete;
  ToolFolder& operator=(const ToolFolder&) = delete;

  ArgumentPath file(const std::string& name) const { return path_ / name; }
  // The names of the files in the folder, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs the built tool with the arguments in this folder, with an empty
  // standard input, output and errors captured.
  ToolRun run(const std::string& tool, const std::vector<std::string>& arguments) const {
    ChildSetup setup;
    setup.program = builtProgram(tool);
    setup.arguments = arguments;
    setup.folder = path_;
    const ChildRun child = runChild(setup, "");
    return {child.exitCode, child.out, child.err, child.peakKilobytes};
  }

 private:
  std::filesystem::path path_;
};

}  // namespace pellucida::testing
