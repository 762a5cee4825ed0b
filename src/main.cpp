// Reads the command line's options and wires the real devices into a
// session under the limits they choose.
#include <cstdio>
#include <string_view>
#include <vector>

#include "platform/posix_devices.h"
#include "session/program_options.h"
#include "session/session.h"
#include "session/session_control.h"

int main(int argc, char** argv) {
  using pellucida::ProgramOptions;
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  const ProgramOptions options = pellucida::readProgramOptions(arguments);
  pellucida::StdioConsole console(stdin, stdout);
  pellucida::StandardError errors;
  switch (options.action) {
    case ProgramOptions::Action::ShowHelp:
      pellucida::writeUsage(console);
      console.flush();
      return pellucida::kExitSuccess;
    case ProgramOptions::Action::ShowVersion:
      pellucida::writeVersion(console);
      console.flush();
      return pellucida::kExitSuccess;
    case ProgramOptions::Action::Refuse:
      pellucida::writeProblem(errors, options.problem);
      pellucida::writeUsage(errors);
      return pellucida::kExitUsage;
    case ProgramOptions::Action::Run:
      break;
  }
  pellucida::SystemClock clock;
  pellucida::MonotonicClock elapsed;
  pellucida::PosixFileSystem files(".");
  pellucida::Session session({console, clock, files, &elapsed, &errors},
                             pellucida::limitsOf(options, pellucida::physicalMemoryBytes()));
  return pellucida::runSession(session);
}
