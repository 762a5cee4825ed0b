// A whole session: the lines of an input typed at the keyboard, in a
// working folder that holds small data files, two batch files and an old
// results file.
//
// Bounds: at most kMaxLines typed lines; every run starts in a fresh folder
// (OUTPUT creates files); the batch files submit each other only in a
// chain that ends, and since no command can write a .CMD file, no input
// can make a batch that runs for ever; the files of one run deliver at most
// kReadBudget bytes in all.
//
// An input whose first byte is kExtendedFlag runs its session, from the
// next byte on, under the extended limits with a ceiling of kCeiling bytes.
//
// Checks: the session ends with status 0 once the typed lines run out; no
// value that is not finite reaches the screen or a results file as
// anything but asterisks.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "datafile/sys_file_writer.h"
#include "fuzz_support.h"
#include "session/session.h"
#include "session/session_control.h"

namespace pellucida::fuzzing {
namespace {

constexpr std::size_t kMaxLines = 64;
constexpr std::size_t kReadBudget = 8u << 20;
constexpr std::uint8_t kExtendedFlag = 0x01;
constexpr std::uint64_t kCeiling = 64u << 20;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMissing = kMissingValue;

VariableName laidOut(std::string_view base, std::string_view tail = "") {
  VariableName name;
  name.fill(' ');
  const std::size_t start = static_cast<std::size_t>(kMaxBaseNameLength) - base.size();
  base.copy(name.data() + start, base.size());
  tail.copy(name.data() + kMaxBaseNameLength, std::min<std::size_t>(tail.size(), 4));
  return name;
}

// A data file: names (with '$' or a subscript after the base where given),
// rows of values in directory order (character variables take the text of
// `label`), optional comment lines.
std::string dataFile(std::int16_t precision, std::int16_t fileType, const std::vector<VariableName>& names,
                     const std::vector<std::vector<double>>& rows, std::vector<std::string_view> comments = {}) {
  VariableDirectory directory;
  directory.variableCount = static_cast<std::int16_t>(names.size());
  directory.fileType = fileType;
  directory.precision = precision;
  for (std::size_t j = 0; j < names.size(); ++j) directory.names.at(j) = names.at(j);
  countVariableKinds(directory);
  StringByteSink sink;
  UnformattedRecordWriter writer(sink);
  writeSysHead(writer, directory, comments);
  CharacterValues text{};
  for (VariableName& value : text) value = laidOut("", "");
  text.at(names.size() - 1) = laidOut("SMITH");
  for (const std::vector<double>& row : rows) {
    std::array<double, kMaxVariables> values{};
    std::copy(row.begin(), row.end(), values.begin());
    writeSysCase(writer, directory, values, text);
  }
  writer.finish();
  return sink.text();
}

std::vector<std::pair<std::string, std::string>> fixtureFiles() {
  const std::vector<VariableName> dataNames = {laidOut("CASE"), laidOut("SET"),     laidOut("AGE"),
                                               laidOut("SMOKE"), laidOut("DOSE", "(1)"), laidOut("GROUP", "$")};
  // CASE, SET, AGE, SMOKE, DOSE(1), GROUP$ (its value comes from the text).
  const std::vector<std::vector<double>> dataRows = {
      {1, 1, 50, 1, 2.5, 0},  {0, 1, 52, 0, 1.0, 0},  {0, 1, 49, 1, 0.5, 0},  {1, 2, 61, 0, 3.0, 0},
      {0, 2, 60, 1, 1.5, 0},  {0, 2, 63, 0, 0.0, 0},  {1, 3, 45, 1, 2.0, 0},  {0, 3, kMissing, 0, 1.0, 0},
      {0, 3, 47, 0, 0.5, 0},  {1, 4, 70, 1, 1.0, 0},  {0, 4, 68, 1, 2.5, 0},  {0, 4, 72, 0, 0.0, 0},
      {1, 5, 55, 0, 4.0, 0},  {0, 5, 54, 1, 1.0, 0},  {0, 5, 56, 0, 2.0, 0},  {0, 5, 53, 0, 0.5, 0},
      {1, 6, 39, 1, 3.5, 0},  {0, 6, 41, 0, 0.5, 0},  {kMissing, 6, 40, 0, 1.0, 0},
  };
  // Controls first: SET, AGE, CASE, SMOKE.
  const std::vector<VariableName> floatNames = {laidOut("SET"), laidOut("AGE"), laidOut("CASE"), laidOut("SMOKE")};
  const std::vector<std::vector<double>> floatRows = {
      {1, 51, 0, 0}, {1, 50, 1, 1}, {2, 64, 0, 1}, {2, 66, 0, 0}, {2, 62, 1, 0}, {3, 44, 0, 0},
      {3, 43, 1, 1}, {4, 71, 0, 1}, {4, kMissing, 0, 0}, {4, 69, 1, 1}, {5, 58, 0, 0}, {5, 57, 1, 0},
  };
  // Values a file may hold that no fit is meant for, 16 strata for a
  // second block of the stratum table, and one stratum too large to fit.
  const std::vector<VariableName> oddNames = {laidOut("Y"), laidOut("S"), laidOut("A"), laidOut("B")};
  std::vector<std::vector<double>> oddRows = {
      {1, 5e9, 1e300, 1e-310},  {0, 5e9, -1e300, 4.9e-324}, {1, 1e20, kNaN, 2},   {0, 1e20, 1, kInf},
      {1, -7.5, 1e200, 1e200}, {0, -7.5, -1e200, 1e200},   {1, kNaN, 1, 1},      {0, kNaN, 2, 2},
      {1, kInf, 3, -kInf},     {0, kInf, 1, 0},            {2, 9, 1, 1},         {1, 9, 0, 0},
  };
  for (int s = 10; s < 26; ++s) {
    oddRows.push_back({1, static_cast<double>(s), static_cast<double>(s % 3), 1});
    oddRows.push_back({0, static_cast<double>(s), static_cast<double>(s % 5), 0});
  }
  for (int r = 0; r < 11; ++r) oddRows.push_back({r == 0 ? 1.0 : 0.0, 99, static_cast<double>(r), 1});
  // Beyond the fixed limits: 520 pairs, then a stratum of 30 with 4 cases.
  std::vector<std::vector<double>> manyRows;
  for (int s = 1; s <= 520; ++s) {
    manyRows.push_back({1, static_cast<double>(s), static_cast<double>(s % 3), static_cast<double>(s % 7)});
    manyRows.push_back({0, static_cast<double>(s), static_cast<double>(s % 2), static_cast<double>(s % 5)});
  }
  for (int r = 0; r < 30; ++r) {
    manyRows.push_back({r < 4 ? 1.0 : 0.0, 600, static_cast<double>(r % 4), r == 7 ? kMissing : static_cast<double>(r)});
  }

  return {
      {"DATA.SYS", dataFile(2, 1, dataNames, dataRows, {"Matched sets for the fuzzer", "Second comment line"})},
      {"FLOAT.SYS", dataFile(1, 1, floatNames, floatRows)},
      {"ODD.SYS", dataFile(2, 1, oddNames, oddRows)},
      {"TABLE.SYS", dataFile(2, 3, floatNames, floatRows)},
      {"MANY.SYS", dataFile(2, 1, oddNames, manyRows)},
      {"RUN.CMD",
       "USE DATA\r\nMODEL CASE = CONSTANT + AGE + SMOKE*DOSE(1)\r\nSTRATUM SET\r\nESTIMATE\r\nLR\r\nSUBMIT MORE\r\n"},
      {"MORE.CMD",
       "USE FLOAT\nCONTROLS\nMODEL CASE=CONSTANT+AGE+SMOKE\nSTRATUM SET\nSWITCH ON\nESTIMATE\nOUTPUT RESULT\nLR\n"
       "OUTPUT *\n"},
      {"RESULT.DAT", "old results\r\n"},
  };
}

std::string contentsOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace
}  // namespace pellucida::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellucida;
  using namespace pellucida::fuzzing;
  static const ScratchFolder scratch;
  static const std::vector<std::pair<std::string, std::string>> fixtures = fixtureFiles();
  const std::string folder = scratch.freshRun(fixtures);

  // The clock follows the input, so that the banner's mark and the
  // greeting are reached too.
  unsigned sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum += data[i];
  ClockReading reading;
  reading.second = static_cast<int>(sum % 60);
  reading.month = sum % 7 == 0 ? 12 : 3;
  reading.day = sum % 7 == 0 ? 25 : 14;

  const bool extended = size > 0 && data[0] == kExtendedFlag;
  const ProgramLimits limits = extended ? extendedLimits(kCeiling) : kFixedLimits;
  ScriptedConsole console(extended ? splitLines(data + 1, size - 1, kMaxLines) : splitLines(data, size, kMaxLines));
  FixedClock clock(reading);
  FencedFileSystem files(folder, kReadBudget);
  {
    Session session({console, clock, files}, limits);
    // 1 is a defined end too: results lost to a full or fenced folder, or the
    // input ending while OUTPUT's question waits.
    const int status = runSession(session);
    check(status == 0 || status == kExitUnanswered, "the session ended with a status other than 0 or 1");
    check(session.quitRequested, "the session ended without quitting");
  }
  checkNoForeignNumbers(console.screen());
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".DAT") checkNoForeignNumbers(contentsOf(entry.path()));
  }
  return 0;
}
