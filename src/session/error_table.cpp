#include "session/error_table.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "report/widened_layout.h"
#include "session/session_control.h"
#include "session/session.h"

namespace pellucida {

namespace {

struct ErrorEntry {
  ErrorEntry(CommandError errorIn, const LineLayout& messageIn, std::optional<std::int32_t> fixed = std::nullopt,
             int widestCount = 0)
      : error(errorIn), message(messageIn), fixedValue(fixed), widened(messageIn, widestCount) {}

  CommandError error;
  LineLayout message;
  // A number the message always prints, such as the limit it names.
  std::optional<std::int32_t> fixedValue;
  // The message with its count in as many columns as its digits need.
  WidenedLayout widened;
};

// Every message a command can fail with, in one table.
const std::array<ErrorEntry, 30>& errorTable() {
  static const std::array<ErrorEntry, 30> table = {{
      {CommandError::ErrorInCommandLine, LineLayout(R"((" Error in command line."))")},
      {CommandError::DidNotConverge, LineLayout(R"((/, " PELLUCIDA did not converge."))")},
      {CommandError::OutOfSequence,
       LineLayout(R"((/, " The data set is out of sequence.", /, " Either cases must precede controls within each", /, "         stratum or controls must precede cases."))")},
      {CommandError::TooManyTerms, LineLayout(R"((" Too many terms in the model.", /, " A maximum of", I3, " is permitted."))"), kMaxTerms},
      {CommandError::TooFewPredictors,
       LineLayout(R"((" Likelihood ratio statistics are not computed", /, " when there are fewer than two predictors."))")},
      {CommandError::DegenerateDataSet,
       LineLayout(R"((" The data set is degenerate.", /, " No stratum contains two values for the response variable."))")},
      {CommandError::NoSuchSysFile, LineLayout(R"((" No such .SYS file."))")},
      {CommandError::ConstantFirst, LineLayout(R"((" CONSTANT must be the first term in the model."))")},
      {CommandError::LevelOutOfRange, LineLayout(R"((" The level of confidence must be in the range [50,100)."))")},
      {CommandError::DegenerateResponse, LineLayout(R"((" The dependent variable is degenerate."))")},
      {CommandError::ThreeResponseValues, LineLayout(R"((" The dependent variable contains three values...", /, 1X, 3G9.2))")},
      {CommandError::NoModel, LineLayout(R"((" No model has been specified."))")},
      {CommandError::NoActiveFile, LineLayout(R"((" There is no active file."))")},
      {CommandError::NoCompleteRecords, LineLayout(R"((" Data set empty or all cases contain missing values."))")},
      {CommandError::NoBaseModel, LineLayout(R"((" A base model must be fitted first."))")},
      {CommandError::NotRectangular, LineLayout(R"((" PELLUCIDA works with rectangular data only."))")},
      {CommandError::NoSuchCmdFile, LineLayout(R"((" No such .CMD file."))")},
      {CommandError::NotReadableSysFile, LineLayout(R"((" The file is not a readable .SYS file."))")},
      {CommandError::StratumTooLarge, LineLayout(R"((" A stratum has more than 10 cases + controls."))")},
      {CommandError::NotInvertible, LineLayout(R"((" The information matrix could not be inverted."))")},
      {CommandError::NoStratum, LineLayout(R"((" No stratum variable has been specified."))")},
      // The record is a case record, counted as "records were read." counts them.
      {CommandError::DamagedFile, LineLayout(R"((" The active file is damaged at record ", I1, "."))"), std::nullopt,
       WidenedLayout::kWidest},
      // Thin data, under the extended limits alone.
      {CommandError::PenaltyUnknown, LineLayout(R"((" The penalty must be FIRTH or NONE."))")},
      {CommandError::LrAfterFirth,
       LineLayout(R"((" LR is for maximum likelihood fits: after a fit with PENALTY FIRTH,", /, " DROP gives the penalised likelihood ratio tests."))")},
      {CommandError::DropWithoutTerms, LineLayout(R"((" The model has no terms to drop."))")},
      // EXACT, under the extended limits alone.
      {CommandError::ExactNoTerms, LineLayout(R"((" EXACT needs one or more terms of the model, such as EXACT A B*C."))")},
      {CommandError::ExactTermNotInModel, LineLayout(R"((" The term ", A, " is not in the model."))")},
      {CommandError::ExactTermNotInteger,
       LineLayout(R"((" The term ", A, " has values that are not whole numbers.", /, " EXACT counts whole-number sums of every term of the model over the cases."))")},
      {CommandError::ExactTermTooLarge,
       LineLayout(R"((" The term ", A, " has values too large to count.", /, " EXACT takes whole numbers from -2147483647 to 2147483647."))")},
      {CommandError::ExactTooManyStates,
       LineLayout(R"((" The exact distribution of ", A, " is too large to count", /, " within the memory limit in force."))")},
  }};
  return table;
}

const ErrorEntry& entryOf(CommandError error) {
  for (const ErrorEntry& entry : errorTable()) {
    if (entry.error == error) return entry;
  }
  std::fprintf(stderr, "pellucida: error %d has no message\n", static_cast<int>(error));
  std::abort();
}

}  // namespace

const LineLayout& errorMessage(CommandError error) { return entryOf(error).message; }

void raiseError(Session& session, const Failure& failure) {
  const ErrorEntry& entry = entryOf(failure.error);
  FormatValues values;
  if (entry.fixedValue) values.add(*entry.fixedValue);
  if (!failure.text.empty()) values.add(std::string_view(failure.text));
  for (int i = 0; i < failure.valueCount; ++i) {
    values.add(failure.values.at(static_cast<std::size_t>(i)));
  }
  if (failure.count) values.add(*failure.count);
  writeLines(session.screen, failure.count ? entry.widened.forCounts({*failure.count}) : entry.message, values);
  if (session.batchActive) endBatch(session);
}

}  // namespace pellucida
