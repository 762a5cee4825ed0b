// Reading a results file back: every fit that a .DAT file (or a saved
// screen) holds, in order, with its data summary, its report and the LR
// tables that follow it, and the tables of EXACT. The lines are read by the columns of the layouts
// that wrote them (the results format of report/results_layouts.h), so that
// full-width fields that touch are still told apart; a line that fits no
// layout where it stands is an error, never a guess.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_io.h"
#include "report/line_match.h"
#include "report/results_layouts.h"

namespace pellucida {

// A number as the results show it. Dots, asterisks and "Too big to print."
// stand where no number was printed: the number is then missing.
struct PrintedNumber {
  std::string digits;  // the printed text without blanks, such as "-.6227"; empty when missing
  double value = 0.0;  // the value of the digits

  bool missing() const { return digits.empty(); }
};

// The printed digits with a digit before the point ("-0.6227", "0.0000"),
// as data formats write numbers; empty when the number is missing.
std::string plainDecimal(const PrintedNumber& number);

// A row of the table of stratum shapes that stands for the stratum table
// of a study of many strata (the extended limits): the strata of
// `cases` cases and `controls` controls.
struct StratumShape {
  std::int32_t cases = 0;
  std::int32_t controls = 0;
  std::int32_t strata = 0;
};

// The data summary and the stratum table of an ESTIMATE. A count too wide
// for its field (asterisks) is missing; under the extended limits counts
// widen their fields instead, and are read in full.
struct DataSummary {
  std::optional<std::int32_t> recordsRead;
  std::optional<std::int32_t> incompleteRecords;
  std::optional<std::int32_t> completeRecords;
  std::optional<std::int32_t> cases;
  std::optional<std::int32_t> controls;
  PrintedNumber caseCode;
  PrintedNumber controlCode;
  std::int32_t strata = 0;  // columns of the stratum table: the matched sets
  // The strata with a case and a control, the only ones that inform the
  // fit; nothing when a count of the table is asterisks.
  std::optional<std::int32_t> informativeStrata;
  std::vector<StratumShape> shapes;  // the table of shapes, when it stands for the stratum table
};

// One coefficient of a report: its row in the coefficient table and its row
// in the table of confidence limits.
struct TermResult {
  std::string name;  // the variables of a product term joined by '*', as A*B
  int line = 0;      // the line of its row in the coefficient table
  PrintedNumber coefficient;
  PrintedNumber standardError;  // missing (a dot) when the term had no standard error
  PrintedNumber ratio;          // Coef/SE
  PrintedNumber pValue;
  PrintedNumber lowerLimit;  // of the coefficient
  PrintedNumber upperLimit;
  bool oddsRatiosTooBig = false;  // "Too big to print." stands for the odds ratios
  PrintedNumber oddsRatio;
  PrintedNumber oddsRatioLower;
  PrintedNumber oddsRatioUpper;
};

struct LrRow {
  std::string term;
  PrintedNumber statistic;
  PrintedNumber pValue;
};

// An LR table: a row for each coefficient, in the order of the terms; fewer
// rows than terms when the command stopped early. A DROP table has the same
// shape; a row whose refit failed has neither number.
struct LrTable {
  int line = 0;  // its heading
  std::vector<LrRow> rows;
  bool penalised = false;  // a DROP table of a fit with Firth's penalty
};

enum class FitOutcome {
  Reported,     // the data summary, the fit's progress and the report
  Failed,       // a data summary with no report after it: the fit stopped
  LrTableOnly,  // LR or DROP tables whose fit is not in the file
  Separated,    // the estimates do not exist: the terms that go to infinity
};

// What a fit maximised: the likelihood, or the likelihood with Firth's
// penalty.
enum class FitMethod { MaximumLikelihood, Firth };

// A term whose coefficient goes to infinity in every maximising sequence.
struct InfiniteTerm {
  std::string name;  // as TermResult names it
  int sign = 0;      // +1 plus infinity, -1 minus infinity
};

struct FitRecord {
  int number = 0;  // from 1, in the order of the file
  int line = 0;    // its first line: the data summary (or the first LR table)
  FitOutcome outcome = FitOutcome::Reported;
  DataSummary summary;
  PrintedNumber tolerance;
  int lastStep = 0;  // the last step line shown; 0 when none was
  // On a saved screen, the message shown after a fit that failed; a results
  // file never holds it.
  std::string failureMessage;

  // The report.
  std::string dependent;
  bool hasStatistics = false;  // a model without terms prints none
  std::int32_t degreesOfFreedom = 0;
  PrintedNumber scoreStatistic;
  PrintedNumber scoreP;
  PrintedNumber lrStatistic;
  PrintedNumber lrP;
  PrintedNumber level;  // of the confidence limits, in percent
  std::vector<TermResult> terms;

  std::vector<LrTable> lrTables;

  // Thin data, under the extended limits: the method of a report (a report
  // of the default mode shows none, and is a maximum likelihood fit), its
  // (penalised) log-likelihood at zero and at the estimate, and whether its
  // limits are profile penalised likelihood limits rather than Wald's.
  FitMethod method = FitMethod::MaximumLikelihood;
  bool methodShown = false;
  PrintedNumber logLikelihoodStart;
  PrintedNumber logLikelihood;
  bool profileLimits = false;
  // A separated fit's terms that go to infinity; none named when only a
  // combination of terms does. Its model, when the results show it (they
  // did not always): every term in the model's order, and the dependent
  // variable in `dependent`.
  std::vector<InfiniteTerm> infiniteTerms;
  std::vector<std::string> modelTerms;
  std::vector<LrTable> dropTables;
};

// A term of an EXACT table: its row of tests and its row of limits.
struct ExactRow {
  std::string term;  // the variables of a product term joined by '*', as A*B
  int line = 0;      // the line of its row of tests
  // The sufficient statistic and its range; nothing where asterisks stand.
  std::optional<std::int32_t> statistic;
  std::optional<std::int32_t> minimum;
  std::optional<std::int32_t> maximum;
  PrintedNumber pProbability;
  PrintedNumber midPProbability;
  PrintedNumber pScore;
  PrintedNumber midPScore;
  // "CMLE" or "MUE"; empty when the statistic takes a single value and
  // there is no estimate.
  std::string kind;
  PrintedNumber estimate;
  PrintedNumber lowerLimit;  // missing where it is infinite, as where it was not printed
  PrintedNumber upperLimit;
  bool lowerInfinite = false;  // -Infinity stands for the lower limit
  bool upperInfinite = false;  // +Infinity for the upper limit and its odds ratio
  PrintedNumber oddsRatio;
  PrintedNumber oddsRatioLower;
  PrintedNumber oddsRatioUpper;
};

// What an EXACT command printed: its data summary and stratum table, and a
// row for each term asked for.
struct ExactTable {
  int number = 0;  // from 1, in the order of the file
  int line = 0;    // its first line: the data summary
  DataSummary summary;
  PrintedNumber level;  // of the confidence limits, in percent
  std::vector<ExactRow> rows;
};

// The name shown by a FILENAME command, with its line.
struct ActiveFileNote {
  int line = 0;
  std::string name;
};

// A results file writes every line whole; the screen takes the first column
// of each line as line control, and shows messages and prompts besides.
enum class ResultsForm { File, Screen };

struct ResultsFile {
  ResultsForm form = ResultsForm::File;
  std::vector<FitRecord> fits;
  std::vector<ExactTable> exactTables;
  std::vector<ActiveFileNote> activeFiles;
};

struct ResultsReadError {
  int line = 0;
  std::string message;
};

// Reads the results from the source. The form is known from the first
// lines: a results file begins with a FILENAME line, or with an empty line
// and the first line of a data summary or of an LR table, one column
// further right than the screen shows them; anything else is a saved
// screen, whose lines outside results are passed over. False, with the line
// and the reason, when a line cannot be placed or the results are cut short.
bool readResultsFile(ByteSource& source, ResultsFile& results, ResultsReadError& error);

// One line as the writer made it (its control character first), read by
// `kind` or by one of its widened forms, with at least the fields that kind
// of line is always written with; nothing when it is no such line.
std::optional<std::vector<MatchedField>> readResultsLine(const ResultsLine& kind, std::string_view line);

}  // namespace pellucida
