/*
 * Matches typed words against the active file's variable names by exact twelve-character
 * comparison, and collects the names at the model's variable positions. lookupVariable returns a
 * 1-based position, so its 0 for an unknown name never clashes with a real variable.
 */
#include "session/variable_lookup.h"

#include "session/session.h"

namespace pellucida {

// A word text of any length other than kWordLength never matches, even if its letters agree.
bool namesEqual(std::string_view a, std::string_view b) { return a.size() == kWordLength && a == b; }

int lookupVariable(Session& session, const CommandWord& word) {
  static const LineLayout kUnknown(R"((" The name ", A12, " does not appear in the list of ", "variables."))");
  for (int v = 1; v <= session.directory.variableCount; ++v) {
    // When a name appears twice in the directory, the earlier position wins.
    if (namesEqual(wordText(word), nameText(session.directory.name(v)))) return v;
  }
  writeLines(session.screen, kUnknown, {wordText(word)});
  return 0;
}

std::vector<VariableName> modelVariableNames(const Session& session) {
  const ModelSpec& model = session.model;
  // The result holds nameCount + 1 names, with the response at index 0.
  std::vector<VariableName> names{session.directory.name(model.responseVariable)};
  for (int k = 1; k <= model.nameCount; ++k) names.push_back(session.directory.name(model.termVariable(k)));
  return names;
}

}  // namespace pellucida
