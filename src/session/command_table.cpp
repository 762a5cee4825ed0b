#include "session/command_table.h"

#include <array>

#include "session/commands/handlers.h"

namespace pellucida {

namespace {

using Handler = Outcome (*)(Session&);

struct CommandEntry {
  std::string_view prefix;
  CommandClass commandClass;
  CommandNumber number;
  Handler handler;  // nothing for a prefix that names no command
  bool extendedOnly = false;  // a command of --extended alone
  // What a notice calls a command of --extended alone when its letters are
  // typed without it.
  std::string_view extendedName = {};
};

// WE and TA name no command: their lines still pass their class's checks (names after WE must be legal), then the loop refuses them.
constexpr std::array<CommandEntry, 22> kCommands = {{
    {"QU", CommandClass::NoArgument, CommandNumber::Quit, quitCommand},
    {"MO", CommandClass::VariableList, CommandNumber::Model, modelCommand},
    {"ES", CommandClass::NoArgument, CommandNumber::Estimate, estimateCommand},
    {"OU", CommandClass::Argument, CommandNumber::Output, outputCommand},
    {"HE", CommandClass::NoArgument, CommandNumber::Help, helpCommand},
    {"US", CommandClass::Argument, CommandNumber::Use, useCommand},
    {"CO", CommandClass::NoArgument, CommandNumber::Controls, controlsCommand},
    {"LR", CommandClass::NoArgument, CommandNumber::LR, lrCommand},
    {"CA", CommandClass::NoArgument, CommandNumber::Cases, casesCommand},
    {"NA", CommandClass::NoArgument, CommandNumber::Names, namesCommand},
    {"LE", CommandClass::Argument, CommandNumber::Level, levelCommand},
    {"ST", CommandClass::VariableList, CommandNumber::Stratum, stratumCommand},
    {"SU", CommandClass::Argument, CommandNumber::Submit, submitCommand},
    {"FI", CommandClass::NoArgument, CommandNumber::Filename, filenameCommand},
    {"TO", CommandClass::Argument, CommandNumber::Tol, tolCommand},
    {"SW", CommandClass::Argument, CommandNumber::Switch, switchCommand},
    {"ME", CommandClass::NoArgument, CommandNumber::Message, messageCommand},
    {"WE", CommandClass::VariableList, CommandNumber::None, nullptr},
    {"TA", CommandClass::NoArgument, CommandNumber::None, nullptr},
    // Thin data.
    {"PE", CommandClass::Argument, CommandNumber::Penalty, penaltyCommand, true, "PENALTY"},
    {"DR", CommandClass::NoArgument, CommandNumber::Drop, dropCommand, true, "DROP"},
    // Its third word is a term like the others, not CONSTANT.
    {"EX", CommandClass::VariableList, CommandNumber::Exact, exactCommand, true, "EXACT"},
}};

// Without --extended the notice names what the letters would run with it.
constexpr bool everyExtendedCommandNamed() {
  for (const CommandEntry& entry : kCommands) {
    if (entry.extendedOnly && entry.extendedName.empty()) return false;
  }
  return true;
}
static_assert(everyExtendedCommandNamed(), "a command of --extended alone needs its name for the notice");

const CommandEntry* entryOf(std::string_view prefix, bool extended) {
  for (const CommandEntry& entry : kCommands) {
    if (entry.prefix == prefix && (extended || !entry.extendedOnly)) return &entry;
  }
  return nullptr;
}

}  // namespace

CommandClass classify(std::string_view prefix, bool extended) {
  const CommandEntry* entry = entryOf(prefix, extended);
  return entry != nullptr ? entry->commandClass : CommandClass::Argument;
}

CommandNumber recogniseCommand(std::string_view word, bool extended) {
  if (word.size() < 2) return CommandNumber::None;
  const CommandEntry* entry = entryOf(word.substr(0, 2), extended);
  return entry != nullptr ? entry->number : CommandNumber::None;
}

std::string_view extendedCommandName(std::string_view prefix, bool extended) {
  if (extended) return {};
  for (const CommandEntry& entry : kCommands) {
    if (entry.prefix == prefix && entry.extendedOnly) return entry.extendedName;
  }
  return {};
}

Outcome dispatch(Session& session, CommandNumber command) {
  for (const CommandEntry& entry : kCommands) {
    if (entry.number == command && entry.handler != nullptr) return entry.handler(session);
  }
  return CommandError::ErrorInCommandLine;
}

}  // namespace pellucida
