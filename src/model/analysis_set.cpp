#include "model/analysis_set.h"

#include <cmath>
#include <optional>
#include <span>
#include <utility>

#include "datafile/sys_file_reader.h"

namespace pellucida {

namespace {

// The printed identifier of a stratum: its value without the fraction,
// keeping the low 32 bits of a whole number beyond the 32-bit range.
std::int32_t stratumIdentifier(double value) {
  if (!std::isfinite(value)) return 0;
  const double whole = std::fmod(std::trunc(value), 4294967296.0);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(whole)));
}

class Assembler {
 public:
  Assembler(const AssemblySource& source, ValueStore& valueStore, CharacterValues& characterValues)
      : source_(source), store_(valueStore), characterValues_(characterValues) {}

  // The first pass: the two response codes, from the first stratum whose
  // records show two different responses. Nothing when no stratum does.
  std::optional<std::pair<double, double>> findResponseCodes() {
    const double missing = source_.missingValue;
    double current = missing;
    double first = 0.0;
    readSysHeader(source_.file, source_.directory);
    while (readCase()) {
      const double y = valueOf(source_.model.responseVariable);
      const double s = valueOf(source_.stratumVariable);
      if (y == missing || s == missing) continue;
      if (s != current) {
        current = s;
        first = y;
        continue;
      }
      if (y != first) return std::make_pair(first, y);
    }
    return std::nullopt;
  }

  // The second pass: complete records, strata, the order rule and the rows.
  AssemblyResult assemble(AnalysisSet& analysis) {
    const int variableCount = source_.directory.variableCount;
    const int p = source_.model.termCount;
    const int capacity = (kValueStoreSize - variableCount) / (p + 2);
    const double missing = source_.missingValue;

    readSysHeader(source_.file, source_.directory);
    double current = missing;
    auto next = static_cast<std::size_t>(variableCount);
    double total = 0.0;
    analysis.rowsStart = variableCount;
    analysis.termCount = p;
    analysis.controlsFirst = source_.controlsFirst;
    analysis.directory = source_.directory;
    analysis.recordsRead = 0;
    analysis.completeRecords = 0;
    analysis.caseTotal = 0.0;
    analysis.stratumCount = 0;
    bool previousWasCase = false;
    bool hasPrevious = false;

    while (readCase()) {
      ++analysis.recordsRead;
      if (!isComplete()) continue;
      const double y = valueOf(source_.model.responseVariable);
      if (y != analysis.caseCode && y != analysis.controlCode) return {AssemblyStatus::ThreeResponseValues, y};
      const bool isCase = y == analysis.caseCode;
      store_.at(static_cast<std::size_t>(source_.model.responseVariable - 1)) = isCase ? 1.0 : 0.0;

      if (++analysis.completeRecords > capacity) return {AssemblyStatus::TooLarge};
      const double s = valueOf(source_.stratumVariable);
      if (s != current || analysis.stratumCount == 0) {
        // The stratum table is full: refused like a store that is full.
        if (analysis.stratumCount == kMaxStrata) return {AssemblyStatus::TooLarge};
        current = s;
        analysis.strata.at(static_cast<std::size_t>(analysis.stratumCount++)) = {stratumIdentifier(s), 0, 0};
        hasPrevious = false;
      }
      StratumRow& stratum = analysis.strata.at(static_cast<std::size_t>(analysis.stratumCount - 1));
      ++(isCase ? stratum.caseCount : stratum.controlCount);
      total += 1.0;
      if (isCase) analysis.caseTotal += 1.0;

      // Within a stratum all records of the leading group come first.
      if (hasPrevious && previousWasCase != isCase && isCase != source_.controlsFirst) {
        return {AssemblyStatus::OutOfSequence};
      }
      hasPrevious = true;
      previousWasCase = isCase;

      appendRow(next);
      next += static_cast<std::size_t>(p);
    }

    if (analysis.completeRecords == 0) return {AssemblyStatus::NoCompleteRecords};
    analysis.controlTotal = total - analysis.caseTotal;
    if (!(analysis.caseTotal > 0.0) || !(analysis.controlTotal > 0.0)) return {AssemblyStatus::DegenerateResponse};
    return {AssemblyStatus::Complete};
  }

 private:
  bool readCase() {
    return readSysRecord(source_.file, source_.directory, std::span<double>(store_), characterValues_);
  }

  double valueOf(int position) const { return store_.at(static_cast<std::size_t>(position - 1)); }

  bool isComplete() const {
    const double missing = source_.missingValue;
    if (valueOf(source_.model.responseVariable) == missing) return false;
    if (valueOf(source_.stratumVariable) == missing) return false;
    for (int k = 1; k <= source_.model.nameCount; ++k) {
      if (valueOf(source_.model.termVariable(k)) == missing) return false;
    }
    return true;
  }

  // Stores the record's term values, each the product of its group's variables.
  void appendRow(std::size_t start) {
    const ModelSpec& model = source_.model;
    std::size_t slot = start;
    double product = 1.0;
    bool firstFactor = true;
    for (int k = 1; k <= model.nameCount; ++k) {
      const double value = valueOf(model.termVariable(k));
      product = firstFactor ? value : product * value;
      firstFactor = false;
      if (!model.joins(k)) {
        store_.at(slot++) = product;
        firstFactor = true;
      }
    }
  }

  const AssemblySource& source_;
  ValueStore& store_;
  CharacterValues& characterValues_;
};

}  // namespace

AssemblyResult assembleAnalysisSet(const AssemblySource& source, ValueStore& valueStore,
                                   CharacterValues& characterValues, AnalysisSet& analysis) {
  Assembler assembler(source, valueStore, characterValues);
  const std::optional<std::pair<double, double>> codes = assembler.findResponseCodes();
  if (!codes) return {AssemblyStatus::DegenerateDataSet};
  analysis.caseCode = source.controlsFirst ? codes->second : codes->first;
  analysis.controlCode = source.controlsFirst ? codes->first : codes->second;
  return assembler.assemble(analysis);
}

}  // namespace pellucida
