// Runs the built programs as a user's shell would: in a folder of their
// own, standard input from a pipe, standard output and errors into pipes
// (or a file), on every system the tests run on.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pellucida::testing {

// The path of a program of this build ("pellucida", "csv2sys", ...).
std::string builtProgram(std::string_view name);

// The arguments of a command line written with blanks between them, no
// quoting: "--extended --memory-limit 64M".
std::vector<std::string> wordsOf(std::string_view line);

struct ChildSetup {
  std::string program;  // a path
  std::vector<std::string> arguments;
  std::filesystem::path folder;        // where it runs
  bool errorsWithOutput = false;       // standard error into standard output (2>&1)
  std::filesystem::path outputFile;    // when given, standard output goes into this file instead of a pipe
};

// How a program ended and what it wrote.
struct ChildRun {
  int exitCode = -1;    // -1 when it did not end by itself
  bool killed = false;  // ended by kill()
  std::string out;
  std::string err;
  // The program's own peak resident memory in kilobytes, where the system
  // tells it (POSIX); -1 otherwise.
  long peakKilobytes = -1;
};

class ChildProcess {
 public:
  explicit ChildProcess(const ChildSetup& setup);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const;
  // Writes to the program's standard input; false once it cannot.
  bool write(std::string_view bytes);
  // Ends the program's standard input.
  void closeInput();
  // Ends the program at once, as a user's kill or the task manager does.
  void kill();
  // Closes the input, waits for the end and collects what was written.
  ChildRun wait();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Runs a program to its end with `input` as its whole standard input.
ChildRun runChild(const ChildSetup& setup, std::string_view input);

}  // namespace pellucida::testing
