// What ESTIMATE and EXACT share: assembling the analysis set of the
// session's model and stratum variable from the active file, with the
// errors and notices of an assembly that stops, and the data summary and
// stratum table of one that completes.
#pragma once

#include <optional>

#include "model/analysis_set.h"
#include "session/command_error.h"

namespace pellucida {

struct Session;

// Where an analysis set is assembled: the session's own for ESTIMATE, which
// LR refits, or a command's own for EXACT, which leaves the fit alone.
struct AnalysisStorage {
  AnalysisSet& analysis;
  ValueStore& valueStore;
  CharacterValues& characterValues;
};

// The assembly of the analysis set, with the count of values that were not
// numbers on the screen. Nothing when it is ready; otherwise
// what the command ends with: an error of the data, with its notice on the
// order of the records, or success after " This data set is too large."
// (and its notice on the fixed limit), which lets a running batch go on.
// The caller has checked that a model, an active file and a stratum
// variable exist.
std::optional<Outcome> assembleAnalysis(Session& session, const AnalysisStorage& storage, AssemblyResult& assembly);

// The data summary and the stratum table of an analysis set assembled by
// assembleAnalysis, on the results destination, and the notices that the
// data call for.
void showAnalysis(Session& session, const AnalysisStorage& storage, const AssemblyResult& assembly);

}  // namespace pellucida
