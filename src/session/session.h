// The one record of all state that outlives a command.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "datafile/record_file.h"
#include "datafile/variable_directory.h"
#include "estimation/fit_types.h"
#include "model/fit_report.h"
#include "model/model.h"
#include "platform/platform.h"
#include "program_limits.h"
#include "report/fixed_format.h"
#include "session/command_line.h"

namespace pellucida {

class BatchFile;

// The devices a session runs on, given to it by main or by a test. Without
// the last two a long fit shows no progress.
struct Devices {
  Console& console;
  Clock& clock;
  FileSystem& files;
  ElapsedClock* elapsed = nullptr;
  ErrorStream* errors = nullptr;
};


// The exit status of a session whose input ended while a question waited
// for its answer (0 otherwise).
inline constexpr int kExitUnanswered = 1;

struct Session {
  explicit Session(Devices devices, const ProgramLimits& limits = kFixedLimits);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Devices devices;
  // The limits in force, chosen at start-up.
  const ProgramLimits limits;

  // Console and routing.
  DeviceDestination screen;
  std::unique_ptr<BatchFile> batchFile;  // the command source while a batch runs
  bool batchActive = false;
  OutputUnit* resultsDestination;        // &screen, or the printer or results file below
  std::unique_ptr<ByteSink> resultsSink;
  std::unique_ptr<OutputUnit> resultsUnit;
  std::string resultsName;               // the results file's name, or "the printer", for messages
  bool resultsPrinter = false;           // results go to the printer rather than a file
  CommandLine commandLine;

  // Active data file.
  std::unique_ptr<UnformattedRecordFile> activeFile;
  bool activeFileOpen = false;
  std::array<char, kFileNameLength> activeFileName{};
  std::int32_t activeFileNameLength = 0;
  VariableDirectory directory;

  // Model and strata.
  ModelSpec model;
  bool modelSpecified = false;
  bool stratumSet = false;
  std::int32_t stratumVariable = 0;
  // The names the model's variables (the response first) and the stratum
  // variable stood for when they were given: a USE of another file keeps
  // their positions, and says so when the names there differ.
  std::vector<VariableName> modelNames;
  VariableName stratumName{};

  // Settings.
  bool controlsFirst = false;
  bool printIterations = false;
  double confidenceLevel = 95.0;
  double tolerance = 0.0001;
  double missingValue = kMissingValue;
  std::array<std::int32_t, kMaxExtendedTerms> termOrder{};
  // PENALTY (under the extended limits alone): what the next ESTIMATE maximises.
  Penalty penalty = Penalty::None;

  // Last analysis and fit.
  AnalysisSet analysis;
  ValueStore valueStore = ValueStore(kValueStoreSize);
  CharacterValues characterValues{};
  FitResult lastFit;  // sized when ESTIMATE starts
  bool baseModelFitted = false;
  // The penalty of the fitted base model, whatever PENALTY says since: LR
  // and DROP test the fit that ESTIMATE made.
  Penalty fittedPenalty = Penalty::None;

  bool quitRequested = false;
  // What the program ends with: 0; 1 once results were lost or the screen
  // failed, so that a failure is never reported as success; or
  // kExitUnanswered when the input ended at OUTPUT's question.
  int exitStatus = 0;
  // Lines for the standard error that help where a message leaves the user
  // guessing, held until the command's own messages are on the screen.
  std::vector<std::string> notices;
};

// The name of the active file as USE opened it: the name typed, with its
// qualifier .SYS.
std::string openedFileName(const Session& session);

}  // namespace pellucida
