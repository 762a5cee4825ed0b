// MODEL and STRATUM: the model to fit and the variable that forms the strata.
#include <string_view>

#include "session/commands/handlers.h"
#include "session/notices.h"
#include "session/session.h"
#include "session/variable_lookup.h"

namespace pellucida {

Outcome modelCommand(Session& session) {
  if (!session.activeFileOpen) return CommandError::NoActiveFile;
  session.modelSpecified = false;
  session.baseModelFitted = false;

  const CommandLine& command = session.commandLine;
  if (command.wordCount < 3 || wordText(command.word(3)) != "CONSTANT    ") return CommandError::ConstantFirst;

  ModelSpec& model = session.model;
  model.nameCount = command.wordCount - 3;
  model.responseVariable = lookupVariable(session, command.word(2));
  if (model.responseVariable == 0) return Outcome::success();
  for (int k = 1; k <= model.nameCount; ++k) {
    const int position = lookupVariable(session, command.word(k + 3));
    if (position == 0) return Outcome::success();
    model.termVariables.at(static_cast<std::size_t>(k - 1)) = position;
  }

  // Only the order of the operators counts: the k-th one introduces name k,
  // so the first must be the '+' after CONSTANT.
  int operatorCount = 0;
  while (operatorCount < kMaxOperators && command.operators.at(static_cast<std::size_t>(operatorCount)) != ' ') {
    ++operatorCount;
  }
  const bool fits = (operatorCount == 0 && model.nameCount == 0) ||
                    (operatorCount == model.nameCount && command.operators.at(0) == '+');
  if (!fits) return CommandError::ErrorInCommandLine;

  model.joinsNext.fill(false);
  model.termCount = model.nameCount;
  for (int k = 1; k < model.nameCount; ++k) {
    if (command.operators.at(static_cast<std::size_t>(k)) == '*') {
      model.joinsNext.at(static_cast<std::size_t>(k - 1)) = true;
      --model.termCount;
    }
  }
  if (model.termCount > session.limits.maxTerms) {
    if (!session.limits.extended) noteFixedLimit(session, FixedLimit::Terms);
    return CommandError::TooManyTerms;
  }
  session.modelSpecified = true;
  session.modelNames = modelVariableNames(session);
  return Outcome::success();
}

Outcome stratumCommand(Session& session) {
  if (!session.activeFileOpen) return CommandError::NoActiveFile;
  if (session.commandLine.wordCount <= 1) {
    session.stratumSet = false;
    session.stratumVariable = 0;
    return Outcome::success();
  }
  session.stratumSet = true;
  session.stratumVariable = lookupVariable(session, session.commandLine.word(2));
  if (session.stratumVariable == 0) {
    session.stratumSet = false;
    return Outcome::success();
  }
  session.stratumName = session.directory.name(session.stratumVariable);
  return Outcome::success();
}

}  // namespace pellucida
