// Timings of reading a data file as ESTIMATE does, twice, from memory: the
// record layer and the reader, without the system's reads.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "datafile/record_file.h"
#include "datafile/sys_file_reader.h"
#include "datafile/sys_file_writer.h"
#include "platform/byte_io.h"

namespace pellucida {
namespace {

// A file of `records` cases of STRATUM, CASE, X1 and X2 (8-byte values):
// matched pairs, as csv2sys writes them.
std::string pairsFile(std::int32_t records) {
  StringByteSink sink;
  UnformattedRecordWriter writer(sink);
  VariableDirectory directory;
  directory.variableCount = 4;
  directory.fileType = kSysRectangularFile;
  directory.precision = kSysEightBytePrecision;
  const char* const names[] = {"STRATUM", "CASE", "X1", "X2"};
  for (std::size_t v = 0; v < 4; ++v) {
    directory.names.at(v).fill(' ');
    const std::string name = names[v];
    // The base name ends in column 8.
    name.copy(directory.names.at(v).data() + (8 - name.size()), name.size());
  }
  countVariableKinds(directory);
  writeSysHead(writer, directory, {});
  std::mt19937 random(20240702U);
  std::normal_distribution<double> normal(0.0, 1.0);
  CharacterValues noText{};
  for (std::int32_t r = 0; r < records; ++r) {
    const std::array<double, 4> values = {static_cast<double>(r / 2 + 1), r % 2 == 0 ? 1.0 : 0.0,
                                          static_cast<double>(random() % 2), normal(random)};
    writeSysCase(writer, directory, values, noText);
  }
  writer.finish();
  return sink.text();
}

// Reads the header and every case, twice, as the two passes of ESTIMATE.
void BM_ReadDataFileTwice(benchmark::State& state) {
  const auto records = static_cast<std::int32_t>(state.range(0));
  const std::string bytes = pairsFile(records);
  UnformattedRecordFile file(std::make_unique<MemoryByteSource>(bytes));
  VariableDirectory directory;
  std::vector<double> values(kMaxVariables);
  CharacterValues text;
  double sum = 0.0;
  for (auto _ : state) {
    for (int pass = 0; pass < 2; ++pass) {
      readSysHeader(file, directory);
      while (readSysRecord(file, directory, values, text)) sum += values[3];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["records/s"] =
      benchmark::Counter(2.0 * records * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadDataFileTwice)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pellucida
