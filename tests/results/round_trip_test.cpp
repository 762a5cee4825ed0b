// Every line of the results format, written with sample values by its
// declared layout and read back by the reader of results files: the line
// as printed, and the fields the reader takes from it. Asterisks, dot rows,
// "Too big to print.", full-width fields that touch and widened counts
// among them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "report/results_layouts.h"
#include "results/results_reader.h"

namespace pellucida::testing {
namespace {

// The active file's name as FILENAME hands it over: the name, then blanks.
const std::string kShortName = "INFERT" + std::string(74, ' ');
// Checks the results format in both directions: each case renders one line from sample values,
// compares it with the exact expected text, and reads that text back into the fields it holds. A
// case names its line by a member pointer into ResultsLayouts, resolved against the object
// resultsLayouts() returns. A case with widths is written with the widened form for those widths
// but read through the whole line, so the reader must find the widened form by itself. Further
// tests read typed values, refuse near-miss lines, and check that the table covers every line and
// every widened form. Both names are 80 columns; the long one's 64 characters exceed the 59
// columns the activeFile line gives the name (6 letters plus 53 blanks), so it goes to
// activeFileName.
const std::string kLongName = "INFERT_DATA_FILE_WITH_A_NAME_OF_MORE_THAN_FIFTY_NINE_CHARACTERS_" + std::string(16, ' ');
// A value that is not a number; the table expects such a value to print as asterisks filling its
// whole field.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One round trip: the line, optional widths selecting a widened form, the values to write, the
// exact text expected, and the trimmed field texts the reader should return from that text.
struct RoundTrip {
  // A member pointer rather than a reference, so the table is a constant array that can name lines
  // before any ResultsLayouts object is at hand.
  const ResultsLine ResultsLayouts::*line;
  std::vector<int> widths;  // of its I items, when its counts are widened
  // In the order of the line's fields: numbers for counts and reals, Letters for the twelve-column
  // term names, string_view for the estimate kinds.
  FormatValues values;
  std::string written;
  std::vector<std::string> fields;  // as read, without blanks
};

// Values too wide for a field print as that many asterisks and read back as they stand. For
// example, recordsRead has a blank and then a six-column count, so 248 prints as "    248" but
// 1000000 prints as six asterisks, and widths {7} gives " 1000000". Literal text such as
// "+Infinity", "Too big to print." or rows of dots is part of the layout and yields no field.
// Full-width fields may touch their neighbours, as in "were999997" or strata's "779999".
const RoundTrip kCases[] = {
    {&ResultsLayouts::activeFile, {}, {kShortName}, " The active file is INFERT" + std::string(53, ' '), {"INFERT"}},
    // The first line of a long name, written without it.
    {&ResultsLayouts::activeFile, {}, {}, " The active file is ", {""}},
    {&ResultsLayouts::activeFileName, {}, {kLongName},
     " INFERT_DATA_FILE_WITH_A_NAME_OF_MORE_THAN_FIFTY_NINE_CHARACTERS_" + std::string(15, ' '),
     {"INFERT_DATA_FILE_WITH_A_NAME_OF_MORE_THAN_FIFTY_NINE_CHARACTERS_"}},

    {&ResultsLayouts::recordsRead, {}, {248}, "    248 records were read.", {"248"}},
    {&ResultsLayouts::recordsRead, {}, {1000000}, " ****** records were read.", {"******"}},
    {&ResultsLayouts::recordsRead, {7}, {1000000}, " 1000000 records were read.", {"1000000"}},
    {&ResultsLayouts::incomplete, {}, {0}, "      0 were missing one or more study variables.", {"0"}},
    {&ResultsLayouts::incomplete, {11}, {2147483647}, "  2147483647 were missing one or more study variables.",
     {"2147483647"}},
    {&ResultsLayouts::complete, {}, {248}, "    248 were complete.", {"248"}},
    {&ResultsLayouts::complete, {8}, {12345678}, " 12345678 were complete.", {"12345678"}},
    {&ResultsLayouts::groups, {}, {83, 1.0, 165, 0.0},
     "        There were    83 cases ( 1.0) and   165 controls (  .0).", {"83", "1.0", "165", ".0"}},
    // Full-width fields touching the text before them, a code too wide.
    {&ResultsLayouts::groups, {}, {999997, 100.0, 999997, -1.0},
     "        There were999997 cases (****) and999997 controls (-1.0).", {"999997", "****", "999997", "-1.0"}},
    {&ResultsLayouts::groups, {6, 7}, {3, 1.0, 9999997, 0.0},
     "        There were     3 cases ( 1.0) and9999997 controls (  .0).", {"3", "1.0", "9999997", ".0"}},

    {&ResultsLayouts::strata, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
     "  Stratum    1   2   3   4   5   6   7   8   9  10  11  12  13  14  15",
     {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15"}},
    // The last block, shorter.
    {&ResultsLayouts::strata, {}, {76, 77, 9999}, "  Stratum   76  779999", {"76", "77", "9999"}},
    {&ResultsLayouts::strata, {7}, {1, 20}, "  Stratum       1     20", {"1", "20"}},
    {&ResultsLayouts::strataCases, {}, {1, 1, 10000}, "    Cases    1   1****", {"1", "1", "****"}},
    {&ResultsLayouts::strataCases, {12}, {3}, "    Cases            3", {"3"}},
    {&ResultsLayouts::strataControls, {}, {2, 1}, " Controls    2   1", {"2", "1"}},
    {&ResultsLayouts::strataControls, {7}, {999997}, " Controls  999997", {"999997"}},
    {&ResultsLayouts::shapesHeading, {}, {}, "     Cases  Controls    Strata", {}},
    {&ResultsLayouts::shapeRow, {}, {1, 1, 600}, "         1         1       600", {"1", "1", "600"}},
    {&ResultsLayouts::shapeRow, {}, {3, 999997, 1}, "         3    999997         1", {"3", "999997", "1"}},

    {&ResultsLayouts::criterion, {}, {}, " Convergence criterion = MAX ABS((Bi[K]-Bi[K-1])/Bi[K])", {}},
    {&ResultsLayouts::tolerance, {}, {0.0001}, " Iterations continue until convergence criterion <= .000100",
     {".000100"}},
    {&ResultsLayouts::tolerance, {}, {-1.0}, " Iterations continue until convergence criterion <=********",
     {"********"}},
    {&ResultsLayouts::step, {}, {2, 0.398904}, "                Step  2   Convergence criterion =   .398904",
     {"2", ".398904"}},
    {&ResultsLayouts::coefficients, {}, {0.0, 1.864141, 1.292607, 0.03615379},
     "       .0000000           1.864141           1.292607           .3615379E-01",
     {".0000000", "1.864141", "1.292607", ".3615379E-01"}},
    // The last line of a group, shorter; a coefficient that is no number.
    {&ResultsLayouts::coefficients, {}, {0.0}, "       .0000000    ", {".0000000"}},
    {&ResultsLayouts::coefficients, {}, {kNaN, 1.0E10}, "     **************       .1000000E+11",
     {"**************", ".1000000E+11"}},

    {&ResultsLayouts::score, {}, {48.7078, 3, 0.00001},
     "              Score statistic =      48.7078       3 df  (P = .0000)", {"48.7078", "3", ".0000"}},
    {&ResultsLayouts::likelihoodRatio, {}, {53.2134, 3, 0.00001},
     "   Likelihood ratio statistic =      53.2134       3 df  (P = .0000)", {"53.2134", "3", ".0000"}},
    {&ResultsLayouts::likelihoodRatio, {}, {1.0E9, 3, 0.5},
     "   Likelihood ratio statistic = ************       3 df  (P = .5000)", {"************", "3", ".5000"}},
    {&ResultsLayouts::dependent, {}, {Letters{"    CASE    "}}, "                         Dependent Variable =     CASE    ",
     {"CASE"}},
    {&ResultsLayouts::coefficientTitles, {}, {}, "                Coefficient    Standard       Coef/SE    \"P value\"", {}},
    {&ResultsLayouts::coefficientTitles2, {}, {}, "                                 Error", {}},
    {&ResultsLayouts::leadingFactor, {}, {Letters{"   SPONT    "}}, "    SPONT    *", {"SPONT"}},
    {&ResultsLayouts::coefficientRow, {}, {Letters{" INDUCED    "}, 1.3749, 0.3852, 3.5694, 0.0004},
     "  INDUCED          1.3749        .3852         3.5694      .0004", {"INDUCED", "1.3749", ".3852", "3.5694", ".0004"}},
    {&ResultsLayouts::coefficientRow, {}, {Letters{"    S45K    "}, 89364.4876, 15859.9536, 5.6346, 0.0},
     "     S45K      89364.4876   15859.9536         5.6346      .0000",
     {"S45K", "89364.4876", "15859.9536", "5.6346", ".0000"}},
    // A term without a standard error.
    {&ResultsLayouts::coefficientDots, {}, {Letters{"     AGE    "}, 0.0},
     "      AGE           .0000          .              .          .", {"AGE", ".0000"}},
    {&ResultsLayouts::level, {}, {90.0}, "                                  90.0-% Confidence limits", {"90.0"}},
    {&ResultsLayouts::limitTitles, {}, {}, "                        Coefficient                     Odds ratio", {}},
    {&ResultsLayouts::limitTitles2, {}, {},
     "                 lower               upper       lower               upper", {}},
    {&ResultsLayouts::limitTitles3, {}, {},
     "                 limit               limit       limit               limit", {}},
    {&ResultsLayouts::limitRow, {}, {Letters{" INDUCED    "}, -0.6227, 0.1068, 0.8363, 0.5365, 1.1127, 2.3078},
     "  INDUCED        -.6227     .1068     .8363       .5365    1.1127    2.3078",
     {"INDUCED", "-.6227", ".1068", ".8363", ".5365", "1.1127", "2.3078"}},
    // Odds ratios that touch, and one too wide for its field.
    {&ResultsLayouts::limitRow, {}, {Letters{"      S5    "}, 6.4755, 9.9294, 13.3833, 649.043, 20524.5618, 650000.0},
     "       S5        6.4755    9.9294   13.3833    649.043020524.5618**********",
     {"S5", "6.4755", "9.9294", "13.3833", "649.0430", "20524.5618", "**********"}},
    {&ResultsLayouts::limitTooBig, {}, {Letters{"    S100    "}, 129.51, 198.5876, 267.6651},
     "     S100      129.5100  198.5876  267.6651         Too big to print.",
     {"S100", "129.5100", "198.5876", "267.6651"}},
    {&ResultsLayouts::limitTooBig, {}, {Letters{"    S45K    "}, 63277.1853, 89364.4876, 115451.7899},
     "     S45K    63277.185389364.4876**********         Too big to print.",
     {"S45K", "63277.1853", "89364.4876", "**********"}},
    // A term without a standard error.
    {&ResultsLayouts::limitDots, {}, {Letters{"     AGE    "}},
     "      AGE           .         .         .           .         .         .", {"AGE"}},

    {&ResultsLayouts::lrHeading, {}, {}, " H0:  coeff = 0    lr statistic (1 df)    P-value", {}},
    {&ResultsLayouts::lrLeadingFactor, {}, {Letters{"   SPONT    "}}, "     SPONT    *", {"SPONT"}},
    {&ResultsLayouts::lrRow, {}, {Letters{" INDUCED    "}, 27.5656, 0.00001}, "   INDUCED             27.5656            .0000",
     {"INDUCED", "27.5656", ".0000"}},
    // A statistic that is not a number, and so its P value.
    {&ResultsLayouts::lrRow, {}, {Letters{"   SPONT    "}, kNaN, kNaN},
     "     SPONT     ***************" + std::string(17, '*'), {"SPONT", "***************", std::string(17, '*')}},

    // Thin data, under the extended limits.
    {&ResultsLayouts::methodMaximum, {}, {}, " Method: maximum likelihood", {}},
    {&ResultsLayouts::methodFirth, {}, {}, " Method: Firth's penalised likelihood", {}},
    {&ResultsLayouts::logLikelihoodStart, {}, {-90.7794},
     "                   Log-likelihood at zero =        -90.7794", {"-90.7794"}},
    {&ResultsLayouts::logLikelihoodEnd, {}, {-64.1727},
     "           Log-likelihood at the estimate =        -64.1727", {"-64.1727"}},
    {&ResultsLayouts::penalisedStart, {}, {-87.7098},
     "         Penalised log-likelihood at zero =        -87.7098", {"-87.7098"}},
    {&ResultsLayouts::penalisedEnd, {}, {-61.7422},
     " Penalised log-likelihood at the estimate =        -61.7422", {"-61.7422"}},
    // Too wide for its field.
    {&ResultsLayouts::penalisedEnd, {}, {-1.0E12},
     " Penalised log-likelihood at the estimate =****************", {"****************"}},
    {&ResultsLayouts::firthRestart, {}, {},
     " The penalised likelihood is higher elsewhere: the fit goes on from there.", {}},
    {&ResultsLayouts::penalisedPValues, {}, {}, " The P values are those of penalised likelihood ratio tests, 1 df.", {}},
    {&ResultsLayouts::profileLevel, {}, {95.0},
     "                 95.0-% Profile penalised likelihood confidence limits", {"95.0"}},
    {&ResultsLayouts::separated, {}, {}, " The maximum likelihood estimates do not exist: the data are separated.", {}},
    {&ResultsLayouts::separatedModel, {}, {}, " The terms of the model:", {}},
    {&ResultsLayouts::modelTerm, {}, {Letters{"   SPONT    "}}, "    SPONT    ", {"SPONT"}},
    {&ResultsLayouts::separatedTerms, {}, {}, " In every maximising sequence these coefficients go to infinity:", {}},
    {&ResultsLayouts::separatedCombination, {}, {},
     " No single coefficient goes to infinity in every maximising sequence.", {}},
    {&ResultsLayouts::infinitePlus, {}, {Letters{"   SPONT    "}}, "    SPONT        plus infinity", {"SPONT"}},
    {&ResultsLayouts::infiniteMinus, {}, {Letters{" INDUCED    "}}, "  INDUCED        minus infinity", {"INDUCED"}},
    {&ResultsLayouts::firthAdvice, {}, {}, " PENALTY FIRTH gives finite estimates.", {}},
    {&ResultsLayouts::dropHeading, {}, {}, " DROP: likelihood ratio tests against the model without each term", {}},
    {&ResultsLayouts::dropPenalisedHeading, {}, {}, " DROP: penalised likelihood ratio tests of coeff = 0", {}},
    {&ResultsLayouts::dropTitles, {}, {}, " Term              lr statistic (1 df)    P-value", {}},
    {&ResultsLayouts::dropLeadingFactor, {}, {Letters{"   SPONT    "}}, "     SPONT    *", {"SPONT"}},
    {&ResultsLayouts::dropRow, {}, {Letters{" INDUCED    "}, 19.392, 0.00001},
     "   INDUCED             19.3920            .0000", {"INDUCED", "19.3920", ".0000"}},
    {&ResultsLayouts::dropFailed, {}, {Letters{" INDUCED    "}}, "   INDUCED          The refit failed.", {"INDUCED"}},
    {&ResultsLayouts::exactTitle, {}, {}, "                         Exact conditional tests (two-sided)", {}},
    {&ResultsLayouts::exactTestTitles, {}, {},
     "                  Sufficient statistic      Probability test     Score test", {}},
    {&ResultsLayouts::exactTestTitles2, {}, {},
     "               observed   minimum   maximum  P value    mid-P  P value    mid-P", {}},
    {&ResultsLayouts::exactTestRow, {}, {Letters{"    GALL    "}, 17, 4, 22, 0.0969, 0.0640, 0.0969, 0.0640},
     "     GALL            17         4        22    .0969    .0640    .0969    .0640",
     {"GALL", "17", "4", "22", ".0969", ".0640", ".0969", ".0640"}},
    // A statistic beyond its field, and a range whose ends touch.
    {&ResultsLayouts::exactTestRow, {},
     {Letters{"     HYP    "}, std::numeric_limits<std::int32_t>::min(), 0, -999999999, 1.0, 0.5, 1.0, 0.5},
     "      HYP    **********         0-999999999   1.0000    .5000   1.0000    .5000",
     {"HYP", "**********", "0", "-999999999", "1.0000", ".5000", "1.0000", ".5000"}},
    {&ResultsLayouts::exactLevel, {}, {95.0}, "                                  95.0-% Exact confidence limits", {"95.0"}},
    {&ResultsLayouts::exactLimitTitles, {}, {}, "                           Coefficient                      Odds ratio", {}},
    {&ResultsLayouts::exactLimitTitles2, {}, {},
     "              Kind     lower  estimate     upper       lower  estimate     upper", {}},
    {&ResultsLayouts::exactLimitRow, {},
     {Letters{"    GALL    "}, std::string_view("CMLE"), -0.1407, 0.9530, 2.2292, 0.8688, 2.5935, 9.2921},
     "     GALL     CMLE    -.1407     .9530    2.2292       .8688    2.5935    9.2921",
     {"GALL", "CMLE", "-.1407", ".9530", "2.2292", ".8688", "2.5935", "9.2921"}},
    {&ResultsLayouts::exactLowerOpen, {},
     {Letters{"       X    "}, std::string_view("MUE"), -1.6649, 0.4153, 0.0, 0.1892, 1.5149},
     "        X      MUE -Infinity   -1.6649     .4153       .0000     .1892    1.5149",
     {"X", "MUE", "-1.6649", ".4153", ".0000", ".1892", "1.5149"}},
    {&ResultsLayouts::exactUpperOpen, {}, {Letters{"       X    "}, std::string_view("MUE"), -0.4153, 1.6649, 0.6601, 5.2852},
     "        X      MUE    -.4153    1.6649 +Infinity       .6601    5.2852 +Infinity",
     {"X", "MUE", "-.4153", "1.6649", ".6601", "5.2852"}},
    {&ResultsLayouts::exactNoEstimate, {}, {Letters{"      X2    "}},
     "       X2         No estimate: the statistic takes a single value.", {"X2"}},
    {&ResultsLayouts::exactLegend, {}, {},
     " CMLE: conditional maximum likelihood estimate;  MUE: median-unbiased estimate.", {}},
};

// True only for a non-empty text made entirely of '*'. An empty field, such as the missing name in
// the second activeFile case, therefore counts as not asterisks.
bool allAsterisks(const std::string& text) {
  return !text.empty() && text.find_first_not_of('*') == std::string::npos;
}

// One test over the whole table; the trace below tells the failing case apart.
TEST(ResultsRoundTrip, EveryLineReadsBackAsWritten) {
  const ResultsLayouts& layouts = resultsLayouts();
  for (const RoundTrip& c : kCases) {
    // Resolves the case's member pointer against the single layouts object.
    const ResultsLine& line = layouts.*c.line;
    // Labels any failure inside this iteration with the line's name and the expected text.
    SCOPED_TRACE(std::string(line.name) + ": " + c.written);
    // An empty widths list means the declared layout; otherwise forWidths picks the widened form
    // for those item widths, such as {6, 7} for the two groups counts.
    const LineLayout& layout = c.widths.empty() ? line.layout : line.widened.forWidths(c.widths);
    // Renders the case's values through the chosen layout, which for every case here must yield
    // exactly one line.
    const std::vector<RenderedLine> rendered = renderLines(layout, c.values);
    // Stops the test before front() is used if the values produce no line or several lines; the
    // remaining cases are then not run.
    ASSERT_EQ(rendered.size(), 1u);
    EXPECT_EQ(rendered.front().text, c.written);

    // Reads the expected text, not the rendered one, so a rendering mismatch is reported once and
    // does not also break the reading half. The whole ResultsLine goes in, not the chosen layout.
    const std::optional<std::vector<MatchedField>> read = readResultsLine(line, c.written);
    // No value means no form of the line matched the text; the test stops here.
    ASSERT_TRUE(read.has_value());
    std::vector<std::string> texts;
    for (const MatchedField& field : *read) {
      texts.push_back(field.text);
      // The reader's asterisks flag must agree with the text itself; the field's raw columns are
      // printed when it does not.
      EXPECT_EQ(field.asterisks, allAsterisks(field.text)) << field.columns;
    }
    // Compares the whole list in order, so a missing or extra field fails as well as a wrong one.
    EXPECT_EQ(texts, c.fields);
  }
}

// The reader takes counts, codes and names as well as the printed digits.
TEST(ResultsRoundTrip, CountsAndNamesReadAsTheirValues) {
  // The reader yields typed values along with the trimmed texts.
  const ResultsLayouts& layouts = resultsLayouts();
  // This text uses the widened {6, 7} form, and the reader is not told which form it is.
  const auto groups = readResultsLine(layouts.groups, "        There were     3 cases ( 1.0) and9999997 controls (  .0).");
  ASSERT_TRUE(groups.has_value());
  // Counts come back in integer, the parenthesised codes in real.
  EXPECT_EQ(groups->at(0).integer, 3);
  EXPECT_EQ(groups->at(1).real, 1.0);
  EXPECT_EQ(groups->at(2).integer, 9999997);
  // The confidence-limit row with all six numbers in range.
  const auto limits = readResultsLine(layouts.limitRow, "  INDUCED        -.6227     .1068     .8363       .5365    1.1127    2.3078");
  ASSERT_TRUE(limits.has_value());
  // columns keeps the name's twelve columns with their blanks, while text holds only "INDUCED".
  EXPECT_EQ(limits->at(0).columns, " INDUCED    ");
  // A leading minus with no zero before the point reads as an ordinary negative number.
  EXPECT_EQ(limits->at(1).real, -0.6227);
  // The exponent form the coefficients line writes: ".1234568E+11" stands for 0.1234568 × 10^11.
  const auto coefficients = readResultsLine(layouts.coefficients, "       .1234568E+11");
  ASSERT_TRUE(coefficients.has_value());
  // EXPECT_EQ on doubles demands exact equality, not closeness.
  EXPECT_EQ(coefficients->at(0).real, 1.234568E10);
}

// Lines that only look like a results line: a field one column off, digits
// the writer never writes, text after the line's end, a count wider than
// any form of its line.
TEST(ResultsRoundTrip, LinesTheLayoutsDoNotWriteAreNotRead) {
  // Each text below must be refused by its line's reader.
  const ResultsLayouts& layouts = resultsLayouts();
  // A case names its line by a member pointer, as the round-trip table does.
  const struct {
    const ResultsLine ResultsLayouts::*line;
    const char* text;
  } kRefused[] = {
      {&ResultsLayouts::recordsRead, "   248 records were read."},
      {&ResultsLayouts::recordsRead, "    248 records were read. Really."},
      {&ResultsLayouts::recordsRead, " 123456789012 records were read."},
      {&ResultsLayouts::step, "                Step  2   Convergence criterion =  0.398904"},
      {&ResultsLayouts::lrRow, "   INDUCED             27.5656            .0000     1.0000"},
      {&ResultsLayouts::coefficientRow, "  INDUCED          1.3749                       3.5694      .0004"},
      {&ResultsLayouts::strata, "  Stratum    1   2       4"},
      // Fewer fields than the line is ever written with.
      {&ResultsLayouts::coefficientRow, "  INDUCED          1.3749"},
      {&ResultsLayouts::shapesHeading, ""},
  };
  // A returned value of any kind fails the case; the refused text is printed with the failure.
  for (const auto& c : kRefused) EXPECT_FALSE(readResultsLine(layouts.*c.line, c.text).has_value()) << c.text;
}

// The table above covers every line of the format, and the widened forms of
// every line whose counts widen.
TEST(ResultsRoundTrip, TheCasesCoverEveryLineAndEveryWidenedLine) {
  // Collects which lines the round-trip table reaches, and which of them it reaches in a widened
  // form.
  const ResultsLayouts& layouts = resultsLayouts();
  // Compared by address: every() returns pointers to the members of this same layouts object.
  std::set<const ResultsLine*> covered;
  std::set<const ResultsLine*> widenedCovered;
  // The sets drop duplicates, so lines with several cases, such as groups or coefficientRow, count
  // once.
  for (const RoundTrip& c : kCases) {
    covered.insert(&(layouts.*c.line));
    // Only cases with widths exercise a widened form.
    if (!c.widths.empty()) widenedCovered.insert(&(layouts.*c.line));
  }
  // The layouts' own list of lines, against which the table's coverage is measured.
  const std::vector<const ResultsLine*> every = layouts.every();
  // Holds the table and the format in step: a line added to or removed from the layouts changes
  // this count first.
  EXPECT_EQ(every.size(), 68u);
  // Each listed line must appear in the table at least once, under any form.
  for (const ResultsLine* line : every) {
    EXPECT_TRUE(covered.count(line)) << line->name;
    // A line needs a widened case exactly when it has more than one form, so a widths case for a
    // line with a single form fails here too.
    EXPECT_EQ(widenedCovered.count(line), line->widened.forms().size() > 1 ? 1u : 0u) << line->name;
  }
}

}  // namespace
}  // namespace pellucida::testing
