// The errors a command can end with. Each has one message in the error
// table; the error exit prints it on the screen and ends a running batch.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

namespace pellucida {

enum class CommandError {
  ErrorInCommandLine,
  DidNotConverge,
  OutOfSequence,
  TooManyTerms,
  TooFewPredictors,
  DegenerateDataSet,
  NoSuchSysFile,
  ConstantFirst,
  LevelOutOfRange,
  DegenerateResponse,
  ThreeResponseValues,
  NoModel,
  NoActiveFile,
  NoCompleteRecords,
  NoBaseModel,
  NotRectangular,
  NoSuchCmdFile,
  NotReadableSysFile,
  StratumTooLarge,
  NotInvertible,
  NoStratum,
  ExactNoTerms,
  ExactTermNotInModel,
  ExactTermNotInteger,
  ExactTermTooLarge,
  ExactTooManyStates,
};

// The failure of a command: which error, and the values its message prints
// (the three response values, for example), after the text it names (a
// term of the model) when it names one.
struct Failure {
  CommandError error;
  std::array<double, 3> values{};
  int valueCount = 0;
  std::string text;
};

// What a handler returns: nothing on success, or the failure.
class [[nodiscard]] Outcome {
 public:
  Outcome() = default;
  Outcome(CommandError error) : failure_(Failure{error, {}, 0, {}}) {}  // NOLINT: an error is an outcome
  Outcome(CommandError error, std::initializer_list<double> values) : failure_(Failure{error, {}, 0, {}}) {
    for (double value : values) {
      if (failure_->valueCount < static_cast<int>(failure_->values.size())) {
        failure_->values.at(static_cast<std::size_t>(failure_->valueCount++)) = value;
      }
    }
  }
  Outcome(CommandError error, std::string text) : failure_(Failure{error, {}, 0, std::move(text)}) {}
  static Outcome success() { return {}; }
  bool failed() const { return failure_.has_value(); }
  const std::optional<Failure>& failure() const { return failure_; }

 private:
  std::optional<Failure> failure_;
};

}  // namespace pellucida
