// The results format: every line that goes to a results destination (the
// screen, the printer or a results file), declared once for the printers
// that write it and for the reader of results files that reads it back.
// Each is a layout of one line; the empty lines between them are written
// with `emptyLine`, and a line's count fields widen under the extended
// limits by the forms of `widened`, made from the same layout.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "report/fixed_format.h"
#include "report/widened_layout.h"

namespace pellucida {

struct ResultsLine {
  // `fewestFields`: the fields the line is never written with fewer of (the
  // walk stops at the first number without a value); `name`: what the line
  // is called where it is missing; `widestCount`: the widest any of its
  // counts (its I items) becomes under the extended limits, 0 when they
  // never widen.
  ResultsLine(std::string_view notation, std::size_t fewest, std::string_view called, int widestCount = 0)
      : layout(notation), fewestFields(fewest), name(called), widened(layout, widestCount) {}

  LineLayout layout;
  std::size_t fewestFields;
  std::string_view name;
  // Every form of the line with its counts widened, the layout itself first.
  WidenedLayout widened;
};

struct ResultsLayouts {
  LineLayout emptyLine{"()"};

  // FILENAME: the name of the active file, on a line of its own after the
  // first when it is longer than the first line holds (the first line is
  // then written without a value).
  ResultsLine activeFile{R"((" The active file is ", A59))", 1, "a FILENAME line"};
  ResultsLine activeFileName{R"((1X, A79))", 1, "the name of the active file"};

  // The data summary of ESTIMATE; under the extended limits its counts are
  // printed in full.
  ResultsLine recordsRead{R"((1X, I6, " records were read."))", 1, "the \"records were read.\" line",
                          WidenedLayout::kWidest};
  ResultsLine incomplete{R"((1X, I6, " were missing one or more study variables."))", 1,
                         "the \"were missing one or more study variables.\" line", WidenedLayout::kWidest};
  ResultsLine complete{R"((1X, I6, " were complete."))", 1, "the \"were complete.\" line", WidenedLayout::kWidest};
  ResultsLine groups{R"((7X, " There were", I6, " cases (", F4.1, ") and", I6, " controls (", F4.1, ")."))", 4,
                     "the \"There were ... cases\" line", WidenedLayout::kWidest};

  // The stratum table, fifteen strata to a block; under the extended limits
  // the widest count of a block widens all its columns, a blank apart.
  ResultsLine strata{R"(("  Stratum ", 15I4))", 1, "a \"Stratum\" line of the stratum table",
                     WidenedLayout::kWidest + 1};
  ResultsLine strataCases{R"(("    Cases ", 15I4))", 1, "a \"Cases\" line of the stratum table",
                          WidenedLayout::kWidest + 1};
  ResultsLine strataControls{R"((" Controls ", 15I4))", 1, "a \"Controls\" line of the stratum table",
                             WidenedLayout::kWidest + 1};
  // What stands for the stratum table of a study of more strata than the
  // fixed limits allow: a row for each shape of stratum.
  ResultsLine shapesHeading{R"(("     Cases  Controls    Strata"))", 0, "the heading of the table of stratum shapes"};
  ResultsLine shapeRow{R"((1X, I9, I10, I10))", 3, "a row of the table of stratum shapes"};

  // The fit's progress: its criterion and tolerance, a line for each step
  // after the first and, under SWITCH ON, the coefficients of every
  // iteration that has not converged, four to a line.
  ResultsLine criterion{R"layout((" Convergence criterion = ", "MAX ABS((Bi[K]-Bi[K-1])/Bi[K])"))layout", 0,
                        "the \"Convergence criterion\" line of the fit"};
  ResultsLine tolerance{R"((" Iterations continue until ", "convergence criterion <=", F8.6))", 1,
                        "the \"Iterations continue until\" line of the fit"};
  ResultsLine step{R"((15X, " Step", I3, "   Convergence criterion =", F10.6))", 2, "a step line of the fit"};
  ResultsLine coefficients{R"((5X, G14.7, 5X, G14.7, 5X, G14.7, 5X, G14.7))", 1, "a line of coefficients of the fit"};

  // The fit report: the statistics (not for a model without terms), the
  // dependent variable, the coefficient table and the table of confidence
  // limits. The leading factors of a product term stand on lines of their
  // own before the row of its last factor.
  ResultsLine score{R"layout(("              Score statistic = ", F12.4, I8, " df  (P =", F6.4, ")"))layout", 3,
                    "the \"Score statistic\" line"};
  ResultsLine likelihoodRatio{R"layout(("   Likelihood ratio statistic = ", F12.4, I8, " df  (P =", F6.4, ")"))layout",
                              3, "the \"Likelihood ratio statistic\" line"};
  ResultsLine dependent{R"((25X, "Dependent Variable = ", 12A1))", 1, "the \"Dependent Variable\" line"};
  ResultsLine coefficientTitles{R"((14X, "  Coefficient    Standard       Coef/SE    ""P value"""))", 0,
                                "the titles of the coefficient table"};
  ResultsLine coefficientTitles2{R"((14X, "                   Error"))", 0,
                                 "the \"Error\" line of the coefficient table's titles"};
  ResultsLine leadingFactor{R"((1X, 12A1, "*"))", 1, "a leading factor of a product term"};
  ResultsLine coefficientRow{R"((1X, 12A1, 1X, F11.4, F13.4, F15.4, F11.4))", 5, "a coefficient row"};
  // A term without a standard error.
  ResultsLine coefficientDots{R"((1X, 12A1, 1X, F11.4, 10X, ".", 14X, ".", 10X, "."))", 2, "a coefficient row"};
  ResultsLine level{R"((33X, F5.1, "-% Confidence limits"))", 1, "the \"Confidence limits\" line"};
  ResultsLine limitTitles{R"((24X, "Coefficient", 21X, "Odds ratio"))", 0, "the titles of the confidence limits"};
  ResultsLine limitTitles2{R"((17X, "lower", 15X, "upper", 7X, "lower", 15X, "upper"))", 0,
                           "the \"lower upper\" line of the confidence limits"};
  ResultsLine limitTitles3{R"((17X, "limit", 15X, "limit", 7X, "limit", 15X, "limit"))", 0,
                           "the \"limit\" line of the confidence limits"};
  ResultsLine limitRow{R"((1X, 12A1, 3F10.4, 2X, 3F10.4))", 7, "a row of confidence limits"};
  // Odds ratios too large to print.
  ResultsLine limitTooBig{R"((1X, 12A1, 3F10.4, 9X, "Too big to print."))", 4, "a row of confidence limits"};
  // A term without a standard error.
  ResultsLine limitDots{R"((1X, 12A1, 7X, ".", 9X, ".", 9X, ".", 11X, ".", 9X, ".", 9X, "."))", 1,
                        "a row of confidence limits"};

  // LR: a statistic and its P value for each coefficient.
  ResultsLine lrHeading{R"((" H0:  coeff = 0    lr statistic (1 df)    P-value"))", 0, "the heading of an LR table"};
  ResultsLine lrLeadingFactor{R"((2X, 12A1, "*"))", 1, "a leading factor in an LR table"};
  ResultsLine lrRow{R"((2X, 12A1, 1X, F15.4, F17.4))", 3, "a row of an LR table"};

  // Thin data, under the extended limits alone. Before the statistics of
  // every report: the method of the fit and its log-likelihood at zero and
  // at the estimate, penalised under PENALTY FIRTH.
  ResultsLine methodMaximum{R"((" Method: maximum likelihood"))", 0, "the \"Method\" line"};
  ResultsLine methodFirth{R"((" Method: Firth's penalised likelihood"))", 0, "the \"Method\" line"};
  ResultsLine logLikelihoodStart{R"(("                   Log-likelihood at zero =", F16.4))", 1,
                                 "the \"Log-likelihood at zero\" line"};
  ResultsLine logLikelihoodEnd{R"(("           Log-likelihood at the estimate =", F16.4))", 1,
                               "the \"Log-likelihood at the estimate\" line"};
  ResultsLine penalisedStart{R"(("         Penalised log-likelihood at zero =", F16.4))", 1,
                             "the \"Penalised log-likelihood at zero\" line"};
  ResultsLine penalisedEnd{R"((" Penalised log-likelihood at the estimate =", F16.4))", 1,
                           "the \"Penalised log-likelihood at the estimate\" line"};
  // Between the steps of a Firth fit from zero and those of its refit from
  // a point of a test or a limit search where the penalised likelihood was
  // higher: the estimate is that of the refit, whose steps follow, counted
  // from 2 again.
  ResultsLine firthRestart{R"((" The penalised likelihood is higher elsewhere: the fit goes on from there."))", 0,
                           "the line that a Firth fit goes on from a higher point"};
  // After the coefficient rows of a Firth fit, whose P values are not Wald's.
  ResultsLine penalisedPValues{R"((" The P values are those of penalised likelihood ratio tests, 1 df."))", 0,
                               "the line on the P values of a Firth fit"};
  // The heading of a Firth fit's limits, in place of `level`.
  ResultsLine profileLevel{R"((16X, F5.1, "-% Profile penalised likelihood confidence limits"))", 1,
                           "the \"Profile penalised likelihood confidence limits\" line"};

  // In place of the report of a fit whose estimates do not exist: the
  // model (the `dependent` line, then every term in the model's order), the
  // terms whose coefficients go to infinity in every maximising sequence
  // (the leading factors of a product term on lines of their own, written
  // with `leadingFactor`), or the line that no single one does.
  ResultsLine separated{R"((" The maximum likelihood estimates do not exist: the data are separated."))", 0,
                        "the line that the data are separated"};
  ResultsLine separatedModel{R"((" The terms of the model:"))", 0, "the line before the terms of the model"};
  ResultsLine modelTerm{R"((1X, 12A1))", 1, "a term of the model"};
  ResultsLine separatedTerms{R"((" In every maximising sequence these coefficients go to infinity:"))", 0,
                             "the line before the terms that go to infinity"};
  ResultsLine separatedCombination{R"((" No single coefficient goes to infinity in every maximising sequence."))", 0,
                                   "the line that no single coefficient goes to infinity"};
  ResultsLine infinitePlus{R"((1X, 12A1, 4X, "plus infinity"))", 1, "a term that goes to infinity"};
  ResultsLine infiniteMinus{R"((1X, 12A1, 4X, "minus infinity"))", 1, "a term that goes to infinity"};
  ResultsLine firthAdvice{R"((" PENALTY FIRTH gives finite estimates."))", 0, "the line on PENALTY FIRTH"};

  // DROP: for each term, the test of its coefficient being 0 (1 df): the
  // refit without it, or under Firth's penalty the penalised test; a row
  // for a refit that failed.
  ResultsLine dropHeading{R"((" DROP: likelihood ratio tests against the model without each term"))", 0,
                          "the heading of a DROP table"};
  ResultsLine dropPenalisedHeading{R"((" DROP: penalised likelihood ratio tests of coeff = 0"))", 0,
                                   "the heading of a DROP table"};
  ResultsLine dropTitles{R"((" Term              lr statistic (1 df)    P-value"))", 0,
                         "the column titles of a DROP table"};
  ResultsLine dropLeadingFactor{R"((2X, 12A1, "*"))", 1, "a leading factor in a DROP table"};
  ResultsLine dropRow{R"((2X, 12A1, 1X, F15.4, F17.4))", 3, "a row of a DROP table"};
  ResultsLine dropFailed{R"((2X, 12A1, 6X, "The refit failed."))", 1, "a row of a DROP table"};

  // EXACT, after the data summary and the stratum table: for each term
  // asked for, its tests (the sufficient statistic, its range, and the two
  // exact tests with their mid-P values), then its estimate, exact limits
  // and odds ratios, at most 80 columns wide. A statistic too wide for its
  // field shows asterisks; an infinite limit is written out, with the odds
  // ratio's lower limit .0000 below -Infinity; a statistic with a single
  // value has no estimate. The leading factors of a product term stand on
  // lines of their own, written with `leadingFactor`.
  ResultsLine exactTitle{R"layout((25X, "Exact conditional tests (two-sided)"))layout", 0, "the title of an EXACT table"};
  ResultsLine exactTestTitles{R"((18X, "Sufficient statistic", 6X, "Probability test", 5X, "Score test"))", 0,
                              "the titles of an EXACT table's tests"};
  ResultsLine exactTestTitles2{
      R"((15X, "observed", 3X, "minimum", 3X, "maximum", 2X, "P value", 4X, "mid-P", 2X, "P value", 4X, "mid-P"))", 0,
      "the column titles of an EXACT table's tests"};
  ResultsLine exactTestRow{R"((1X, 12A1, 3I10, 4F9.4))", 8, "a row of an EXACT table's tests"};
  ResultsLine exactLevel{R"((33X, F5.1, "-% Exact confidence limits"))", 1, "the \"Exact confidence limits\" line"};
  ResultsLine exactLimitTitles{R"((27X, "Coefficient", 22X, "Odds ratio"))", 0, "the titles of EXACT's limits"};
  ResultsLine exactLimitTitles2{
      R"((14X, "Kind", 5X, "lower", 2X, "estimate", 5X, "upper", 7X, "lower", 2X, "estimate", 5X, "upper"))", 0,
      "the column titles of EXACT's limits"};
  ResultsLine exactLimitRow{R"((1X, 12A1, 1X, A4, 3F10.4, 2X, 3F10.4))", 8, "a row of EXACT's limits"};
  // The observed statistic at the least value of its range.
  ResultsLine exactLowerOpen{R"((1X, 12A1, 1X, A4, " -Infinity", 2F10.4, 2X, 3F10.4))", 7,
                             "a row of EXACT's limits"};
  // At the greatest.
  ResultsLine exactUpperOpen{R"((1X, 12A1, 1X, A4, 2F10.4, " +Infinity", 2X, 2F10.4, " +Infinity"))", 6,
                             "a row of EXACT's limits"};
  ResultsLine exactNoEstimate{R"((1X, 12A1, 5X, "No estimate: the statistic takes a single value."))", 1,
                              "a row of EXACT's limits"};
  ResultsLine exactLegend{R"((" CMLE: conditional maximum likelihood estimate;  MUE: median-unbiased estimate."))",
                          0, "the legend of EXACT's estimates"};

  // Every line above, in their order.
  std::vector<const ResultsLine*> every() const;
};

// The results format, made once.
const ResultsLayouts& resultsLayouts();

}  // namespace pellucida
