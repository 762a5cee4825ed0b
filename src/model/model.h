// The model named by MODEL and the analysis set that ESTIMATE assembles.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "datafile/variable_directory.h"
#include "model/growable_array.h"
#include "program_limits.h"

namespace pellucida {

struct ModelSpec {
  std::int32_t responseVariable = 0;  // directory position
  std::int32_t nameCount = 0;         // variable names after CONSTANT
  std::array<std::int32_t, kMaxWords> termVariables{};  // positions, in the order written
  std::array<bool, kMaxModelNames> joinsNext{};         // name k is multiplied with name k+1
  std::int32_t termCount = 0;                          // product terms, P

  // Name k counted from 1; the caller has checked 1 <= k <= nameCount.
  std::int32_t termVariable(int k) const { return termVariables.at(static_cast<std::size_t>(k - 1)); }
  bool joins(int k) const { return joinsNext.at(static_cast<std::size_t>(k - 1)); }
};

// The names (counted from 1 after CONSTANT) of one term's variables: from
// `first` to `last`, each but the last multiplied with the next.
struct TermNames {
  int first = 0;
  int last = 0;
};

// Term `term` (from 1); the caller has checked 1 <= term <= termCount.
inline TermNames namesOfTerm(const ModelSpec& model, int term) {
  TermNames names;
  int first = 1;
  for (int t = 1; t <= term && first <= model.nameCount; ++t) {
    int last = first;
    while (last < model.nameCount && model.joins(last)) ++last;
    names = {first, last};
    first = last + 1;
  }
  return names;
}

// The data store of ESTIMATE: a case's variables from position 1 (index 0),
// then the analysis rows. Under the fixed limits it holds kValueStoreSize
// values and never grows; under the extended limits it grows as the rows
// need, up to the memory ceiling.
using ValueStore = GrowableArray<double>;

// The coefficients that one term of the model stands for, the first
// counted from 1 in the order of the fit: one for a variable or a product
// of variables, one per indicator for a factor or a product with one.
struct TermCoefficients {
  std::int32_t first = 1;
  std::int32_t count = 1;
};

struct StratumRow {
  std::int32_t stratumId = 0;
  std::int32_t caseCount = 0;
  std::int32_t controlCount = 0;
};

struct AnalysisSet {
  double caseCode = 0.0;
  double controlCode = 0.0;
  std::int32_t recordsRead = 0;
  std::int32_t completeRecords = 0;
  double caseTotal = 0.0;
  double controlTotal = 0.0;
  std::int32_t stratumCount = 0;
  // Room for the fixed limits' 500 strata; grows only under the extended
  // limits.
  GrowableArray<StratumRow> strata = GrowableArray<StratumRow>(kMaxStrata);
  // The analysis rows stand in the value store from this index (0-based,
  // that is position NV+1 counted from 1), termCount doubles per record.
  std::int32_t rowsStart = 0;
  std::int32_t termCount = 0;  // coefficients of the fit
  // For each term of the model, in the order written, its coefficients.
  std::vector<TermCoefficients> termCoefficients;
  // The order of the groups under which the rows were assembled and fitted.
  bool controlsFirst = false;
  // The names of the file the rows were read from. LR labels its rows with
  // them: a later USE that fails or finds no rectangular data replaces or
  // clears the active file's directory but leaves the fitted model standing.
  VariableDirectory directory;
};

}  // namespace pellucida
