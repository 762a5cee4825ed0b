#include "model/analysis_set.h"

#include <cmath>
#include <limits>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "datafile/sys_file_reader.h"
#include "estimation/work_team.h"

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

    const std::size_t storeBefore = store_.size();
    try {
      if (const std::optional<AssemblyResult> joined = assembleInParts(analysis, storeBefore)) return *joined;
    } catch (const std::bad_alloc&) {
      // The pass on one thread decides whether the data set fits.
    }
    if (store_.size() != storeBefore) {
      store_.resize(storeBefore);
      store_.shrinkToFit();
    }

    startPass();
    double current = missing;
    auto next = static_cast<std::size_t>(variableCount);
    double total = 0.0;
    beginAnalysis(analysis);
    bool previousWasCase = false;
    bool hasPrevious = false;

    while (readCase()) {
      // Counts stay within 32 bits whatever the file holds.
      if (analysis.recordsRead == std::numeric_limits<std::int32_t>::max()) return {AssemblyStatus::TooLarge};
      ++analysis.recordsRead;
      if (!isComplete(store_.data())) continue;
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
      writeRow(store_.data(), store_.data() + next);
      next += static_cast<std::size_t>(p);
    }
    if (damagedAt_ != 0) return damaged();
    return finish(analysis, total);
  }

 private:
  // A stretch of the file's cases read on a thread of its own, with what
  // the pass on one thread finds there, its strata as if the stretch began
  // the file: whether its first stratum goes on from the part before is
  // settled when the parts are joined.
  struct Part {
    std::int64_t firstCase = 0;  // counted from 0
    std::int64_t caseCount = 0;
    std::uint64_t length = 0;  // bytes
    bool last = false;
    std::unique_ptr<UnformattedRecordFile> file;
    std::vector<double> values;  // the case read, as the value store holds it
    CharacterValues characters{};
    bool sound = false;  // every case read, and none breaking a rule
    std::int64_t complete = 0;
    std::int64_t cases = 0;  // complete records of the case group
    std::int64_t notNumbers = 0;
    std::vector<StratumRow> strata;
    double firstStratum = 0.0;  // the stratum values and groups of its first and last complete records
    double lastStratum = 0.0;
    bool firstIsCase = false;
    bool lastIsCase = false;
  };

  void beginAnalysis(AnalysisSet& analysis) const {
    analysis.rowsStart = source_.directory.variableCount;
    analysis.termCount = source_.model.termCount;
    analysis.termCoefficients.clear();
    for (std::int32_t k = 1; k <= source_.model.termCount; ++k) analysis.termCoefficients.push_back({k, 1});
    analysis.controlsFirst = source_.controlsFirst;
    analysis.directory = source_.directory;
    analysis.recordsRead = 0;
    analysis.completeRecords = 0;
    analysis.caseTotal = 0.0;
    analysis.stratumCount = 0;
  }

  // The end of a pass that met no fault.
  AssemblyResult finish(AnalysisSet& analysis, double total) {
    if (source_.limits.extended) {
      store_.shrinkToFit();
      analysis.strata.shrinkToFit();
    }
    if (analysis.completeRecords == 0) return {AssemblyStatus::NoCompleteRecords};
    analysis.controlTotal = total - analysis.caseTotal;
    if (!(analysis.caseTotal > 0.0) || !(analysis.controlTotal > 0.0)) return {AssemblyStatus::DegenerateResponse};
    return {AssemblyStatus::Complete};
  }

  // Under the extended limits with several threads: the second pass on
  // parts of the file at once, each a stretch of whole cases, joined in the
  // order of the file into what the pass on one thread gives, to the byte.
  // Nothing, with the analysis set as it was, unless every part was read
  // whole and within every rule: a file that breaks one is read again on
  // one thread, which finds the first fault and says where it lies.
  std::optional<AssemblyResult> assembleInParts(AnalysisSet& analysis, std::size_t storeBefore) {
    const ProgramLimits& limits = source_.limits;
    if (!limits.extended || limits.threads < 2) return std::nullopt;
    startPass();
    const std::uint64_t start = source_.file.position();
    const std::optional<std::uint64_t> size = source_.file.size();
    if (!size || !readCase()) return std::nullopt;
    // Every case as long as the first, and the end mark after the last.
    const std::uint64_t caseBytes = source_.file.position() - start;
    if (caseBytes == 0 || *size <= start || (*size - start - 1) % caseBytes != 0) return std::nullopt;
    const std::uint64_t cases = (*size - start - 1) / caseBytes;
    const auto fewest = static_cast<std::uint64_t>(std::max<std::int64_t>(source_.fewestCasesPerPart, 1));
    const auto partCount = static_cast<std::int32_t>(std::min<std::uint64_t>(
        static_cast<std::uint64_t>(limits.threads), cases / fewest));
    if (partCount < 2 || cases >= static_cast<std::uint64_t>(kLargestCount)) return std::nullopt;

    // A row for every case: a part's rows are written as if every case
    // before it were complete, and moved up to those before when the parts
    // are joined.
    const int variableCount = source_.directory.variableCount;
    const int p = source_.model.termCount;
    const auto rowsFrom = static_cast<std::size_t>(variableCount);
    const auto rowLength = static_cast<std::size_t>(p);
    if (analysisBytes(variableCount, cases, p, 0) > limits.memoryCeiling) return std::nullopt;
    if (!store_.resizeUnfilled(std::max(store_.size(), rowsFrom + static_cast<std::size_t>(cases) * rowLength))) {
      return std::nullopt;
    }

    std::vector<Part> parts(static_cast<std::size_t>(partCount));
    for (std::int32_t i = 0; i < partCount; ++i) {
      Part& part = parts[static_cast<std::size_t>(i)];
      const std::uint64_t first = cases * static_cast<std::uint64_t>(i) / static_cast<std::uint64_t>(partCount);
      const std::uint64_t next = cases * static_cast<std::uint64_t>(i + 1) / static_cast<std::uint64_t>(partCount);
      part.firstCase = static_cast<std::int64_t>(first);
      part.caseCount = static_cast<std::int64_t>(next - first);
      part.last = i + 1 == partCount;
      part.length = part.last ? *size - start - first * caseBytes : (next - first) * caseBytes;
      part.file = source_.file.part(start + first * caseBytes, part.length);
      if (part.file == nullptr) return std::nullopt;
      part.values.assign(std::max<std::size_t>(rowsFrom, 1), 0.0);
      part.characters = characterValues_;
    }
    const std::unique_ptr<WorkTeam> team = startWorkTeam(partCount);
    if (team == nullptr) return std::nullopt;
    std::atomic<bool> abandoned{false};
    team->run(
        partCount,
        [&](std::int32_t, std::int32_t index) {
          Part& part = parts[static_cast<std::size_t>(index)];
          readPart(part, analysis, store_.data() + rowsFrom + static_cast<std::size_t>(part.firstCase) * rowLength,
                   abandoned);
          if (!part.sound) abandoned.store(true, std::memory_order_relaxed);
        },
        [](std::span<const std::uint8_t>) {});
    if (abandoned.load()) return std::nullopt;
    return joinParts(parts, static_cast<std::int32_t>(cases), storeBefore, analysis);
  }

  // Reads a part's cases, writing the row of its k-th complete record at
  // rows + k * termCount, as the pass on one thread does; stops at the
  // first case it cannot read or that breaks a rule, or once another part
  // has.
  void readPart(Part& part, const AnalysisSet& analysis, double* rows, const std::atomic<bool>& abandoned) const {
    const ModelSpec& model = source_.model;
    const std::span<double> values(part.values);
    const auto response = static_cast<std::size_t>(model.responseVariable - 1);
    const auto stratumSlot = static_cast<std::size_t>(source_.stratumVariable - 1);
    const auto rowLength = static_cast<std::size_t>(model.termCount);
    bool previousWasCase = false;
    for (std::int64_t k = 0; k < part.caseCount; ++k) {
      if (abandoned.load(std::memory_order_relaxed)) return;
      const CaseReading reading = readSysCase(*part.file, source_.directory, values, part.characters);
      if (reading.result != CaseReading::Result::Delivered) return;
      part.notNumbers += reading.notNumbers;
      if (!isComplete(values.data())) continue;
      const double y = values[response];
      if (y != analysis.caseCode && y != analysis.controlCode) return;
      const bool isCase = y == analysis.caseCode;
      values[response] = isCase ? 1.0 : 0.0;
      const double s = values[stratumSlot];
      if (part.complete == 0 || s != part.lastStratum) {
        part.strata.push_back({stratumIdentifier(s), 0, 0});
        if (part.complete == 0) {
          part.firstStratum = s;
          part.firstIsCase = isCase;
        }
      } else if (previousWasCase != isCase && isCase != source_.controlsFirst) {
        return;
      }
      StratumRow& stratum = part.strata.back();
      ++(isCase ? stratum.caseCount : stratum.controlCount);
      if (isCase) ++part.cases;
      previousWasCase = isCase;
      part.lastStratum = s;
      part.lastIsCase = isCase;
      writeRow(values.data(), rows + static_cast<std::size_t>(part.complete) * rowLength);
      ++part.complete;
    }
    // The parts meet where the pass on one thread passes from one to the
    // next, and the last ends as it does, at the end mark.
    if (part.last) {
      if (readSysCase(*part.file, source_.directory, values, part.characters).result !=
          CaseReading::Result::EndOfData) {
        return;
      }
    } else if (part.file->position() != part.length) {
      return;
    }
    part.sound = true;
  }

  // The parts in the order of the file: a part's first stratum goes on
  // from the last of the part before when their values agree, and the
  // order rule then holds across the meeting. Nothing, with the analysis
  // set as it was, where it does not or the analysis would pass the memory
  // ceiling.
  std::optional<AssemblyResult> joinParts(const std::vector<Part>& parts, std::int32_t cases, std::size_t storeBefore,
                                          AnalysisSet& analysis) {
    const ProgramLimits& limits = source_.limits;
    std::int64_t complete = 0;
    std::int64_t caseRecords = 0;
    std::int64_t notNumbers = 0;
    std::int64_t strata = 0;
    std::vector<std::uint8_t> goesOn(parts.size(), 0);
    bool any = false;
    double current = 0.0;
    bool lastIsCase = false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const Part& part = parts[i];
      notNumbers += part.notNumbers;
      if (part.complete == 0) continue;
      goesOn[i] = any && part.firstStratum == current ? 1 : 0;
      if (goesOn[i] != 0 && lastIsCase != part.firstIsCase && part.firstIsCase != source_.controlsFirst) {
        return std::nullopt;
      }
      strata += static_cast<std::int64_t>(part.strata.size()) - goesOn[i];
      complete += part.complete;
      caseRecords += part.cases;
      any = true;
      current = part.lastStratum;
      lastIsCase = part.lastIsCase;
    }
    const int variableCount = source_.directory.variableCount;
    const int p = source_.model.termCount;
    if (strata > limits.maxStrata ||
        analysisBytes(variableCount, static_cast<std::uint64_t>(complete), p, static_cast<std::uint64_t>(strata)) >
            limits.memoryCeiling) {
      return std::nullopt;
    }
    const auto stratumRoom = static_cast<std::size_t>(strata);
    if (stratumRoom > analysis.strata.size() && !analysis.strata.resize(stratumRoom)) return std::nullopt;

    // The rows up to those of the parts before, and the strata in order.
    const auto rowLength = static_cast<std::size_t>(p);
    double* const rows = store_.data() + variableCount;
    std::size_t placed = 0;
    std::size_t stratum = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const Part& part = parts[i];
      const auto from = static_cast<std::size_t>(part.firstCase);
      const auto count = static_cast<std::size_t>(part.complete);
      if (from != placed && count > 0 && rowLength > 0) {
        std::memmove(rows + placed * rowLength, rows + from * rowLength, count * rowLength * sizeof(double));
      }
      placed += count;
      for (std::size_t j = 0; j < part.strata.size(); ++j) {
        if (j == 0 && goesOn[i] != 0) {
          StratumRow& joined = analysis.strata.at(stratum - 1);
          joined.caseCount += part.strata[0].caseCount;
          joined.controlCount += part.strata[0].controlCount;
        } else {
          analysis.strata.at(stratum++) = part.strata[j];
        }
      }
    }

    // The value store and the character values as the pass on one thread
    // leaves them: the last case read.
    const Part& last = parts.back();
    store_.resize(std::max(storeBefore, static_cast<std::size_t>(variableCount) + placed * rowLength));
    std::copy_n(last.values.begin(), variableCount, store_.data());
    characterValues_ = last.characters;
    casesRead_ = cases;
    damagedAt_ = 0;
    notNumbers_ = notNumbers;

    beginAnalysis(analysis);
    analysis.recordsRead = cases;
    analysis.completeRecords = static_cast<std::int32_t>(complete);
    analysis.caseTotal = static_cast<double>(caseRecords);
    analysis.stratumCount = static_cast<std::int32_t>(strata);
    AssemblyResult result = finish(analysis, static_cast<double>(complete));
    result.partsRead = static_cast<std::int32_t>(parts.size());
    return result;
  }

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

  // Whether the case in `values` (variable j at j - 1) has every variable
  // of the analysis present.
  bool isComplete(const double* values) const {
    const double missing = source_.missingValue;
    const auto at = [values](int position) { return values[position - 1]; };
    if (at(source_.model.responseVariable) == missing) return false;
    if (at(source_.stratumVariable) == missing) return false;
    for (int k = 1; k <= source_.model.nameCount; ++k) {
      if (at(source_.model.termVariable(k)) == missing) return false;
    }
    return true;
  }

  // Writes the record's term values at `row`, each the product of its
  // group's variables.
  void writeRow(const double* values, double* row) const {
    const ModelSpec& model = source_.model;
    double product = 1.0;
    bool firstFactor = true;
    for (int k = 1; k <= model.nameCount; ++k) {
      const double value = values[model.termVariable(k) - 1];
      product = firstFactor ? value : product * value;
      firstFactor = false;
      if (!model.joins(k)) {
        *row++ = product;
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

std::uint64_t assembledBytes(const AnalysisSet& analysis) {
  return analysisBytes(analysis.rowsStart, static_cast<std::uint64_t>(analysis.completeRecords), analysis.termCount,
                       static_cast<std::uint64_t>(analysis.stratumCount));
}

std::uint64_t bytesLeftBeside(std::uint64_t memory, const AnalysisSet& analysis) {
  const std::uint64_t assembled = assembledBytes(analysis);
  return assembled < memory ? memory - assembled : 0;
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
