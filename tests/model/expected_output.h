// What ESTIMATE and LR should print, built line by line from independently
// known numbers, and the data files the tests run them on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "support/session_harness.h"

namespace pellucida::testing {

// Printed lines as the program forms them: the first character of each is
// its control character (a blank), an empty line has no characters.
using Lines = std::vector<std::string>;

Lines operator+(Lines first, const Lines& second);

// The bytes of the lines on the screen when a line is already open there:
// each line is preceded by CR LF and loses its control character.
std::string onScreen(const Lines& lines);
// The same right after a typed command, when no line is open yet.
std::string afterTypedCommand(const Lines& lines);
// The bytes of the lines in a results file: each line whole, then CR LF.
std::string inResultsFile(const Lines& lines);

// The 12 characters of a name in the directory's layout.
std::string laidOut(std::string_view base);

Lines dataSummaryLines(int recordsRead, int complete, int cases, double caseCode, int controls, double controlCode);
Lines stratumTableLines(const std::vector<double>& ids, const std::vector<double>& cases,
                        const std::vector<double>& controls);

// One coefficient of a fitted model: the names of its leading factors, the
// name of its row, and its printed numbers.
struct ExpectedCoefficient {
  std::vector<std::string> leadingFactors;
  std::string name;
  double b = 0.0;
  double se = 0.0;
  double p = 0.0;     // of Coef/SE, two-sided
  double lr = 0.0;    // of LR, one degree of freedom
  double lrP = 0.0;
};

struct ExpectedFit {
  std::string response;
  double scoreStatistic = 0.0;
  double scoreP = 0.0;
  double lrStatistic = 0.0;
  double lrP = 0.0;
  std::vector<ExpectedCoefficient> coefficients;
};

// The report at the 95 % level, from the statistics line to the last row.
Lines reportLines(const ExpectedFit& fit);
// The LR table: heading and rows.
Lines lrTableLines(const ExpectedFit& fit);

// The reference values made once by make_reference.R, by key: each line
// of the file is a key and its numbers.
class Reference {
 public:
  explicit Reference(const std::filesystem::path& file);
  const std::vector<double>& values(const std::string& key) const;
  double value(const std::string& key) const;
  int count(const std::string& key) const { return static_cast<int>(value(key)); }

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
