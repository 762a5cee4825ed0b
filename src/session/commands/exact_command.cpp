// EXACT (under --extended): exact conditional inference for terms of the
// model, each given the observed sums of the model's other terms and the
// numbers of cases in each stratum. It assembles the analysis set as
// ESTIMATE does, in storage of its own, so that the fit that LR refits
// stays as it was.
#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "model/analysis_fit.h"
#include "model/exact_table.h"
#include "model/fit_progress.h"
#include "session/commands/analysis_assembly.h"
#include "session/commands/handlers.h"
#include "session/notices.h"
#include "session/session.h"
#include "session/variable_lookup.h"

namespace pellucida {

namespace {

// A term as typed: words `first` to `last` of the line, multiplied.
struct TypedTerm {
  int first = 0;
  int last = 0;
};

// How many operators the line has.
int operatorCount(const CommandLine& line) {
  return static_cast<int>(std::count_if(line.operators.begin(), line.operators.end(), [](char c) { return c != ' '; }));
}

// The terms after the command word. Blanks or a '+' separate terms and a
// '*' joins the names on either side of it into a product, as in MODEL;
// nothing else may stand between names, nor an operator after the last.
std::optional<std::vector<TypedTerm>> typedTerms(const CommandLine& line) {
  std::vector<TypedTerm> terms;
  if (line.operatorsBeforeWord(1) != 0) return std::nullopt;
  for (int w = 2; w <= line.wordCount; ++w) {
    const int before = line.operatorsBeforeWord(w - 1);
    const int between = line.operatorsBeforeWord(w) - before;
    const bool joins = between == 1 && line.operators.at(static_cast<std::size_t>(before)) == '*';
    if (between > 1 || (joins && w == 2)) return std::nullopt;
    if (joins) {
      terms.back().last = w;
    } else {
      terms.push_back({w, w});
    }
  }
  if (operatorCount(line) != line.operatorsBeforeWord(line.wordCount)) return std::nullopt;
  return terms;
}

// A name of the directory's 12 columns without their blanks.
std::string_view trimmed(std::string_view name) {
  const std::size_t first = name.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return name.substr(first, name.find_last_not_of(' ') - first + 1);
}

// The names of a product joined by '*', as in MODEL.
std::string typedLabel(const CommandLine& line, const TypedTerm& term) {
  std::string label;
  for (int w = term.first; w <= term.last; ++w) {
    if (w > term.first) label += '*';
    label += trimmed(wordText(line.word(w)));
  }
  return label;
}

std::string modelLabel(const Session& session, int term) {
  const TermNames names = namesOfTerm(session.model, term);
  std::string label;
  for (int k = names.first; k <= names.last; ++k) {
    if (k > names.first) label += '*';
    label += trimmed(nameText(session.directory.name(session.model.termVariable(k))));
  }
  return label;
}

// The model's term whose variables are these (in any order, as a product
// does not depend on it); 0 when the model has none.
int termOfModel(const ModelSpec& model, std::vector<int> variables) {
  std::sort(variables.begin(), variables.end());
  for (int term = 1; term <= model.termCount; ++term) {
    const TermNames names = namesOfTerm(model, term);
    std::vector<int> ofTerm;
    for (int k = names.first; k <= names.last; ++k) ofTerm.push_back(model.termVariable(k));
    std::sort(ofTerm.begin(), ofTerm.end());
    if (ofTerm == variables) return term;
  }
  return 0;
}

// The coefficient numbers of the terms typed. Nothing, after the lookup's
// message, when a name is not in the file.
struct TermsAsked {
  std::optional<Outcome> refusal;
  std::vector<std::int32_t> terms;
};

TermsAsked termsAsked(Session& session) {
  const CommandLine& line = session.commandLine;
  if (line.wordCount < 2) return {CommandError::ExactNoTerms, {}};
  const std::optional<std::vector<TypedTerm>> typed = typedTerms(line);
  if (!typed) return {CommandError::ErrorInCommandLine, {}};
  TermsAsked asked;
  for (const TypedTerm& term : *typed) {
    std::vector<int> variables;
    for (int w = term.first; w <= term.last; ++w) {
      const int variable = lookupVariable(session, line.word(w));
      // The lookup said which name the file lacks; like MODEL, EXACT then
      // returns without a further message.
      if (variable == 0) return {Outcome::success(), {}};
      variables.push_back(variable);
    }
    const int number = termOfModel(session.model, std::move(variables));
    if (number == 0) return {Outcome(CommandError::ExactTermNotInModel, typedLabel(line, term)), {}};
    asked.terms.push_back(number);
  }
  return asked;
}

// What a refusal of the inference calls for.
Outcome inferenceOutcome(Session& session, const ExactInference& inference, std::uint64_t memoryLeft,
                         std::optional<std::uint64_t> machineLeft) {
  switch (inference.status) {
    case ExactStatus::Computed: return Outcome::success();
    case ExactStatus::TermNotInteger:
      return Outcome(CommandError::ExactTermNotInteger, modelLabel(session, inference.term));
    case ExactStatus::TermTooLarge: return Outcome(CommandError::ExactTermTooLarge, modelLabel(session, inference.term));
    case ExactStatus::TooManyStates:
      noteExactMemory(session, inference.bytes, memoryLeft, machineLeft);
      return Outcome(CommandError::ExactTooManyStates, modelLabel(session, inference.term));
    case ExactStatus::DataMismatch: break;
  }
  // The assembled strata, their rows and the terms asked for always fit
  // together; the command line is what EXACT was given.
  return CommandError::ErrorInCommandLine;
}

// The bytes that the machine's memory leaves beside the assembled data,
// when it is known.
std::optional<std::uint64_t> machineLeftBeside(const Session& session, const AnalysisSet& analysis) {
  if (session.limits.machineMemory == 0) return std::nullopt;
  return bytesLeftBeside(session.limits.machineMemory, analysis);
}

}  // namespace

Outcome exactCommand(Session& session) {
  if (!session.modelSpecified) return CommandError::NoModel;
  if (!session.activeFileOpen) return CommandError::NoActiveFile;
  if (!session.stratumSet) return CommandError::NoStratum;
  const TermsAsked asked = termsAsked(session);
  if (asked.refusal) return *asked.refusal;

  AnalysisSet analysis;
  ValueStore valueStore(kValueStoreSize);
  CharacterValues characterValues{};
  const AnalysisStorage storage{analysis, valueStore, characterValues};
  AssemblyResult assembly;
  if (const std::optional<Outcome> stopped = assembleAnalysis(session, storage, assembly)) return *stopped;

  // The counting comes before anything is printed: a refusal leaves no
  // data summary without its table in the results.
  const std::uint64_t memoryLeft = bytesLeftBeside(session.limits.memoryCeiling, analysis);
  const AnalysisData data{analysis, valueStore, session.termOrder, session.limits};
  ProgressNotice notice(session.devices.elapsed, session.devices.errors, analysis.stratumCount,
                        ProgressNotice::Work::Counting);
  CountingProgress progress(notice);
  ExactInference inference;
  try {
    inference = exactAnalysis(data, asked.terms, session.confidenceLevel, memoryLeft, &progress);
  } catch (const std::bad_alloc&) {
    // Memory not had, on this thread or on one that counted a term.
    notice.finish();
    sayDataSetTooLarge(session);
    return Outcome::success();
  }
  notice.finish();
  if (const Outcome outcome = inferenceOutcome(session, inference, memoryLeft, machineLeftBeside(session, analysis));
      outcome.failed()) {
    return outcome;
  }

  showAnalysis(session, storage, assembly);
  printExactTable({session.model, session.directory, session.confidenceLevel, inference.results},
                  *session.resultsDestination);
  return Outcome::success();
}

}  // namespace pellucida
