#include "model/analysis_set.h"

#include <cmath>
#include <limits>
#include <algorithm>
#include <new>
#include <optional>
#include <span>
#include <unordered_set>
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

// A store given back after a smaller analysis still takes any case.
bool takesAnyCase(ValueStore& valueStore) {
  return valueStore.size() >= static_cast<std::size_t>(kMaxVariables) || valueStore.resize(kMaxVariables);
}

class Assembler {
 public:
  Assembler(const AssemblySource& source, ValueStore& valueStore, CharacterValues& characterValues)
      : source_(source), store_(valueStore), characterValues_(characterValues) {}

  // The two response codes, in the order they come, and the record that
  // opened their stratum.
  struct ResponseCodes {
    double first = 0.0;
    double second = 0.0;
    RecordPlace from;
  };

  // The first pass: the two response codes, from the first stratum whose
  // records show two different responses. Nothing when no stratum does.
  std::optional<ResponseCodes> findResponseCodes() {
    double current = source_.missingValue;
    ResponseCodes codes;
    bool found = false;
    visitResponsesAndStrata([&](std::int32_t record, double y, double s) {
      if (s != current) {
        current = s;
        codes.first = y;
        codes.from = {record, stratumIdentifier(s)};
        return true;
      }
      if (y == codes.first) return true;
      codes.second = y;
      found = true;
      return false;
    });
    if (!found) return std::nullopt;
    return codes;
  }

  // Records with their response and stratum present, in file order, until
  // one whose stratum value opened an earlier run.
  std::optional<RecordPlace> findReturningStratum() {
    // Enough for any study within reach of the fixed limits many times
    // over, and a bound on what the search holds of a file of any size.
    constexpr std::size_t kMostRemembered = std::size_t{1} << 22;
    std::unordered_set<double> opened;
    double current = source_.missingValue;
    bool running = false;
    std::optional<RecordPlace> returning;
    visitResponsesAndStrata([&](std::int32_t record, double, double s) {
      if (running && s == current) return true;
      if (opened.contains(s)) returning = RecordPlace{record, stratumIdentifier(s)};
      if (returning || opened.size() == kMostRemembered) return false;
      opened.insert(s);
      current = s;
      running = true;
      return true;
    });
    return returning;
  }

  // The second pass: complete records, strata, the order rule and the rows.
  // Whether the last pass stopped at a damaged record, and the result that
  // says so.
  bool metDamage() const { return damagedAt_ != 0; }
  AssemblyResult damaged() const {
    AssemblyResult result{AssemblyStatus::Damaged};
    result.damagedRecord = static_cast<std::int32_t>(std::min<std::int64_t>(damagedAt_, kLargestCount));
    return result;
  }
  // The values of the last pass that were not numbers.
  std::int32_t notNumbers() const { return static_cast<std::int32_t>(std::min<std::int64_t>(notNumbers_, kLargestCount)); }

  // The second pass: complete records, strata, the order rule and the rows.
  AssemblyResult assemble(AnalysisSet& analysis) {
    const int variableCount = source_.directory.variableCount;
    const int p = source_.model.termCount;
    const ProgramLimits& limits = source_.limits;
    const int capacity = limits.extended ? std::numeric_limits<std::int32_t>::max()
                                         : (limits.valueStoreSize - variableCount) / (p + 2);
    const double missing = source_.missingValue;

    startPass();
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
      // Counts stay within 32 bits whatever the file holds.
      if (analysis.recordsRead == std::numeric_limits<std::int32_t>::max()) return {AssemblyStatus::TooLarge};
      ++analysis.recordsRead;
      if (!isComplete()) continue;
      const double y = valueOf(source_.model.responseVariable);
      if (y != analysis.caseCode && y != analysis.controlCode) return {AssemblyStatus::ThreeResponseValues, y};
      const bool isCase = y == analysis.caseCode;
      store_.at(static_cast<std::size_t>(source_.model.responseVariable - 1)) = isCase ? 1.0 : 0.0;

      if (++analysis.completeRecords > capacity) return tableFull(FullTable::ValueStore);
      const double s = valueOf(source_.stratumVariable);
      if (s != current || analysis.stratumCount == 0) {
        // The stratum table is full: refused like a store that is full.
        if (analysis.stratumCount == limits.maxStrata) return tableFull(FullTable::StratumTable);
        if (limits.extended && !makeRoom(analysis, analysis.stratumCount + 1, next)) return {AssemblyStatus::TooLarge};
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
        AssemblyResult result{AssemblyStatus::OutOfSequence};
        result.outOfSequence = {analysis.recordsRead, stratum.stratumId};
        return result;
      }
      hasPrevious = true;
      previousWasCase = isCase;

      if (limits.extended && !makeRoom(analysis, analysis.stratumCount, next + static_cast<std::size_t>(p))) {
        return {AssemblyStatus::TooLarge};
      }
      appendRow(next);
      next += static_cast<std::size_t>(p);
    }
    if (damagedAt_ != 0) return damaged();
    if (limits.extended) {
      store_.shrinkToFit();
      analysis.strata.shrinkToFit();
    }

    if (analysis.completeRecords == 0) return {AssemblyStatus::NoCompleteRecords};
    analysis.controlTotal = total - analysis.caseTotal;
    if (!(analysis.caseTotal > 0.0) || !(analysis.controlTotal > 0.0)) return {AssemblyStatus::DegenerateResponse};
    return {AssemblyStatus::Complete};
  }

 private:

  // Reads the file from its first case and shows `visit` the record number
  // (counted from 1 over every record), the response and the stratum value
  // of each record whose response and stratum are present, until it
  // returns false.
  template <typename Visit>
  void visitResponsesAndStrata(Visit visit) {
    const double missing = source_.missingValue;
    std::int32_t record = 0;
    startPass();
    while (readCase()) {
      if (record < std::numeric_limits<std::int32_t>::max()) ++record;
      const double y = valueOf(source_.model.responseVariable);
      const double s = valueOf(source_.stratumVariable);
      if (y == missing || s == missing) continue;
      if (!visit(record, y, s)) return;
    }
  }

  AssemblyResult tableFull(FullTable table) const {
    AssemblyResult result{AssemblyStatus::TooLarge};
    if (!source_.limits.extended) result.fullTable = table;
    return result;
  }

  // From the first case of the file again.
  void startPass() {
    readSysHeader(source_.file, source_.directory);
    casesRead_ = 0;
    damagedAt_ = 0;
    notNumbers_ = 0;
  }

  // The next case; false at the end of the data, and where the file is
  // damaged, which damagedAt_ then notes.
  bool readCase() {
    const CaseReading reading =
        readSysCase(source_.file, source_.directory, std::span<double>(store_), characterValues_);
    notNumbers_ += reading.notNumbers;
    if (reading.result == CaseReading::Result::Damaged) damagedAt_ = casesRead_ + 1;
    if (reading.result != CaseReading::Result::Delivered) return false;
    ++casesRead_;
    return true;
  }

  double valueOf(int position) const { return store_.at(static_cast<std::size_t>(position - 1)); }

  // Under the extended limits: room for `strata` strata and a store of
  // `storeSize` values, within the memory ceiling and what the allocator
  // gives. The store and the table grow by half again, never beyond the
  // ceiling.
  bool makeRoom(AnalysisSet& analysis, std::int32_t strata, std::size_t storeSize) {
    const std::uint64_t ceiling = source_.limits.memoryCeiling;
    const int variableCount = source_.directory.variableCount;
    const int p = source_.model.termCount;
    const std::uint64_t rows = p == 0 ? static_cast<std::uint64_t>(analysis.completeRecords)
                                      : (storeSize - static_cast<std::size_t>(variableCount)) / static_cast<std::size_t>(p);
    if (analysisBytes(variableCount, rows, p, static_cast<std::uint64_t>(strata)) > ceiling) return false;
    const std::uint64_t stratumBytes = analysisBytes(0, 0, 0, 1);
    const std::uint64_t rowBytes = ceiling - stratumBytes * static_cast<std::uint64_t>(strata);
    if (storeSize > store_.size() && !store_.resize(storeSize, rowBytes / sizeof(double))) return false;
    const auto stratumRoom = static_cast<std::size_t>(strata);
    if (stratumRoom > analysis.strata.size() &&
        !analysis.strata.resize(stratumRoom, (ceiling - storeSize * sizeof(double)) / stratumBytes)) {
      return false;
    }
    return true;
  }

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

  static constexpr std::int64_t kLargestCount = std::numeric_limits<std::int32_t>::max();

  const AssemblySource& source_;
  ValueStore& store_;
  CharacterValues& characterValues_;
  std::int64_t casesRead_ = 0;
  std::int64_t damagedAt_ = 0;  // 0: no damage met
  std::int64_t notNumbers_ = 0;
};

}  // namespace

std::uint64_t analysisBytes(std::int32_t variableCount, std::uint64_t records, std::int32_t p, std::uint64_t strata) {
  // A stratum's row of the table, and its leading and trailing counts and
  // its first record in the fit.
  constexpr std::uint64_t kPerStratum = sizeof(StratumRow) + 3 * sizeof(std::int32_t);
  return (static_cast<std::uint64_t>(variableCount) + records * static_cast<std::uint64_t>(p)) * sizeof(double) +
         strata * kPerStratum;
}

AssemblyResult assembleAnalysisSet(const AssemblySource& source, ValueStore& valueStore,
                                   CharacterValues& characterValues, AnalysisSet& analysis) {
  if (!takesAnyCase(valueStore)) return {AssemblyStatus::TooLarge};
  Assembler assembler(source, valueStore, characterValues);
  const auto codes = assembler.findResponseCodes();
  if (assembler.metDamage()) return assembler.damaged();
  if (!codes) return {AssemblyStatus::DegenerateDataSet};
  analysis.caseCode = source.controlsFirst ? codes->second : codes->first;
  analysis.controlCode = source.controlsFirst ? codes->first : codes->second;
  AssemblyResult result = assembler.assemble(analysis);
  result.codesFrom = codes->from;
  if (result.status != AssemblyStatus::Damaged) result.notNumbers = assembler.notNumbers();
  return result;
}

std::optional<RecordPlace> findReturningStratum(const AssemblySource& source, ValueStore& valueStore,
                                                CharacterValues& characterValues) {
  if (!takesAnyCase(valueStore)) return std::nullopt;
  Assembler assembler(source, valueStore, characterValues);
  try {
    return assembler.findReturningStratum();
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace pellucida
