// Reads the command line's options and wires the real devices into a
// session under the limits they choose.
#include <string_view>
#include <vector>

#include "platform/processor.h"
#include "platform/system_devices.h"
#include "session/program_options.h"
#include "session/session.h"
#include "session/session_control.h"

int main(int argc, char** argv) {
  using pellucida::ProgramOptions;
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  const ProgramOptions options = pellucida::readProgramOptions(arguments);
  pellucida::SystemDevices system = pellucida::makeSystemDevices();
  // What the help and the version end with: what they print must be seen.
  const auto shown = [&system] {
    system.console->flush();
    if (!system.console->failed()) return pellucida::kExitSuccess;
    pellucida::writeProblem(*system.errors, pellucida::kScreenLost);
    return pellucida::kExitFailure;
  };
  switch (options.action) {
    case ProgramOptions::Action::ShowHelp:
      pellucida::writeUsage(*system.console);
      return shown();
    case ProgramOptions::Action::ShowVersion:
      pellucida::writeVersion(*system.console);
      return shown();
    case ProgramOptions::Action::Refuse:
      pellucida::writeProblem(*system.errors, options.problem);
      pellucida::writeUsage(*system.errors);
      return pellucida::kExitUsage;
    case ProgramOptions::Action::Run:
      break;
  }
  pellucida::Session session({*system.console, *system.clock, *system.files, system.elapsed.get(), system.errors.get()},
                             pellucida::limitsOf(options, pellucida::physicalMemoryBytes(), pellucida::usableProcessors()));
  return pellucida::runSession(session);
}
