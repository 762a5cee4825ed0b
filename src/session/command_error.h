// The errors a command can end with. Each has one message in the error
// table; the error exit prints it on the screen and ends a running batch.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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
  DamagedFile,
  // Thin data, under the extended limits alone.
  PenaltyUnknown,
  LrAfterFirth,
  DropWithoutTerms,
  // EXACT, under the extended limits alone.
  ExactNoTerms,
  ExactTermNotInModel,
  ExactTermNotInteger,
  ExactTermTooLarge,
  ExactTooManyStates,
};

// The failure of a command: which error, and the values its message prints
// (the three response values, for example), the count it prints (the
// number of a damaged record) in the columns its digits need, or the text
// it names (a term of the model) before its values.
struct Failure {
  CommandError error;
  std::array<double, 3> values{};
  int valueCount = 0;
  std::optional<std::int32_t> count = std::nullopt;
  std::string text;
};

// What a handler returns: nothing on success, or the failure.
class [[nodiscard]] Outcome {
 public:
  Outcome() = default;
  Outcome(CommandError error) : failure_(Failure{error, {}, 0, std::nullopt, {}}) {}  // NOLINT: an error is an outcome
  Outcome(CommandError error, std::initializer_list<double> values) : failure_(Failure{error, {}, 0, std::nullopt, {}}) {
    for (double value : values) {
      if (failure_->valueCount < static_cast<int>(failure_->values.size())) {
        failure_->values.at(static_cast<std::size_t>(failure_->valueCount++)) = value;
      }
    }
  }
  Outcome(CommandError error, std::int32_t count) : failure_(Failure{error, {}, 0, count, {}}) {}
  Outcome(CommandError error, std::string text) : failure_(Failure{error, {}, 0, std::nullopt, std::move(text)}) {}
  static Outcome success() { return {}; }
  bool failed() const { return failure_.has_value(); }
  const std::optional<Failure>& failure() const { return failure_; }

 private:
  std::optional<Failure> failure_;
};

}  // namespace pellucida
