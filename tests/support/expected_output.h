// What ESTIMATE and LR print on the fixtures, as literal text, and the data
// files the tests run them on.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "support/session_harness.h"

namespace pellucida::testing {

// Printed lines as the screen shows them: without their control character
// (a blank); an empty line has no characters.
using Lines = std::vector<std::string>;

Lines operator+(Lines first, const Lines& second);

// The bytes of the lines on the screen when a line is already open there:
// each line is preceded by CR LF.
std::string onScreen(const Lines& lines);
// The same right after a typed command, when no line is open yet.
std::string afterTypedCommand(const Lines& lines);
// The bytes of the lines in a results file: each line with its control
// character, then CR LF.
std::string inResultsFile(const Lines& lines);

// What ESTIMATE and LR print on the fixtures, as literal text: the numbers
// are those of reference.txt, made with R, rounded to the printed digits.
// The data summary and the stratum table:
extern const Lines kInfertAssembly;           // cases first under CASES
extern const Lines kInfertAssemblyExchanged;  // cases first under CONTROLS
extern const Lines kMultiAssembly;
// The report at the 95 % level, from the statistics line to the last row,
// of CASE = CONSTANT + SPONT + INDUCED + AGE*SPONT on the infertility data
// and of CASE = CONSTANT + X + G + X*G on the sets of several cases:
extern const Lines kInfertReport;
extern const Lines kInfertReportExchanged;  // every coefficient of the other sign
extern const Lines kMultiReport;
// The LR table of the same models: heading and rows.
extern const Lines kInfertLrTable;
extern const Lines kMultiLrTable;

// The reference values made once by make_reference.R, by key: each line
// of the file is a key and its numbers.
class Reference {
 public:
  explicit Reference(const std::filesystem::path& file);
  const std::vector<double>& values(const std::string& key) const;
  double value(const std::string& key) const;

 private:
  std::map<std::string, std::vector<double>> values_;
};

// The fixtures of these tests, in the source tree.
std::filesystem::path fixture(std::string_view name);
std::string readFixture(std::string_view name);

// A .SYS file of 8-byte values made from CSV text; an empty cell is missing.
std::string sysFileFromCsv(std::string_view csv);

// The screen after start-up cut at every prompt: element k holds what the
// k-th typed command printed (element 0 what came before the first prompt).
std::vector<std::string> outputsOfCommands(const std::string& screen);

// A whole session over typed lines, run in a folder that holds the files.
struct FolderSession {
  FolderSession(const std::vector<std::pair<std::string, std::string>>& files,
                std::vector<std::optional<std::string>> typed, const ProgramLimits& limits = kFixedLimits);
  Session& session() { return harness.session(); }
  // What each typed command printed, as outputsOfCommands cuts it.
  std::vector<std::string> outputs() const { return outputsOfCommands(harness.screenAfterStartUp()); }
  // What the last typed command before the last one printed: the command
  // under test when QUIT ends the typed lines.
  std::string outputBeforeQuit() const;

  SessionHarness harness;
};

}  // namespace pellucida::testing
