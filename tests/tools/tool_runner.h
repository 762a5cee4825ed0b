// Runs the built conversion tools as a user would, in a fresh folder.
#pragma once

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pellucida::testing {

struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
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
  ToolFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pellucida-tools-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~ToolFolder() { std::filesystem::remove_all(path_); }
  ToolFolder(const ToolFolder&) = delete;
  ToolFolder& operator=(const ToolFolder&) = delete;

  std::filesystem::path file(const std::string& name) const { return path_ / name; }
  // The names of the files in the folder, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs build/<tool> in the folder with the arguments, output and errors
  // captured.
  ToolRun run(const std::string& tool, const std::vector<std::string>& arguments) const {
    // Appended piece by piece: for a literal joined to a temporary string
    // GCC 12 at -O3 reports a false overlap inside the standard library.
    std::string command = "cd ";
    command += shellQuoted(path_.string());
    command += " && ";
    command += shellQuoted(std::string(PELLUCIDA_BINARY_DIR) + "/" + tool);
    for (const std::string& argument : arguments) {
      command += ' ';
      command += shellQuoted(argument);
    }
    const std::filesystem::path out = path_ / ".out";
    const std::filesystem::path err = path_ / ".err";
    command += " >";
    command += shellQuoted(out.string());
    command += " 2>";
    command += shellQuoted(err.string());
    command += " </dev/null";
    const int status = std::system(command.c_str());
    ToolRun result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readFile(out);
    result.err = readFile(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return result;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace pellucida::testing
