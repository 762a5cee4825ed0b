// What the results show of one ESTIMATE: its data summary, the fit's
// progress, its report or the message on separated data, and the LR and
// DROP tables that test it. The readers of those tables fill it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "results/analysis_summary_reader.h"
#include "results/printed_line.h"

namespace pellucida {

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

}  // namespace pellucida
