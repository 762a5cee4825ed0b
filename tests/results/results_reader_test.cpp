// Reading results files back: the demonstration's DEMO.DAT and its screen,
// results files and screens that the program made with product terms, dot
// rows, asterisks, "Too big to print.", fits that failed and LR tables alone
// (fixtures/, made by make_fixtures.sh there), and files that are
// damaged or cut short.
#include "results/results_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/byte_io.h"
#include "support/session_harness.h"
#include "support/sys_fixture.h"

namespace pellucida::testing {
namespace {

// The root of the source tree, from a build-time macro; every fixture path below is joined to it.
const std::filesystem::path kSource(PELLUCIDA_SOURCE_DIR);

// Reads in binary mode so that the \r\n line ends reach the reader unchanged; a file that cannot
// be opened fails the test but still yields an empty string.
std::string readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Maps a DEMO name to the demonstration's expected output: "DEMO.DAT" keeps its tail from position
// 4, ".DAT", and becomes tests/examples/DEMO.expected.DAT, and "DEMO.screen" becomes
// DEMO.expected.screen. Every other name is read from the results fixtures.
std::string fixtureText(const std::string& name) {
  if (name.starts_with("DEMO.")) return readBytes(kSource / "tests/examples" / ("DEMO.expected" + name.substr(4)));
  return readBytes(kSource / "tests/results/fixtures" / name);
}

// Holds everything one read leaves behind: ok is what readResultsFile returned, and error is
// looked at only when ok is false.
struct Reading {
  bool ok = false;
  ResultsFile results;
  ResultsReadError error;
};

// Reads text held in memory through a MemoryByteSource, in the same way a file on disk would be
// read.
Reading readText(std::string_view text) {
  MemoryByteSource source(text);
  Reading reading;
  reading.ok = readResultsFile(source, reading.results, reading.error);
  return reading;
}

// A number's printed digits, "" when it is missing.
std::string digits(const PrintedNumber& number) { return number.digits; }

// Renders an optional count as its decimal digits, or "" when absent, so that counts and printed
// numbers can sit in one vector of strings.
std::string count(const std::optional<std::int32_t>& value) { return value ? std::to_string(*value) : ""; }

// One row of a coefficient table as the test expects it, compared as printed digits rather than as
// values.
struct ExpectedTerm {
  const char* name;
  // Coefficient, SE, Coef/SE, P, lower and upper limit, odds ratio with
  // its lower and upper limit, as printed; "" where nothing is printed.
  std::vector<const char*> numbers;
  // True where the reader should flag the odds ratios as too big to print. In LARGE.DAT this goes
  // with empty odds-ratio fields, while S5, whose upper odds ratio limit alone is empty, leaves it
  // false.
  bool oddsRatiosTooBig = false;
};

// One row of an LR table: the term, its printed statistic and its P value.
struct ExpectedLr {
  const char* term;
  const char* statistic;
  const char* p;
};

// What one fit should read back as. An empty summary or report vector means that part is not
// checked, as for the LR-only fit and the failed fits.
struct ExpectedFit {
  FitOutcome outcome;
  // The line number the reader records for the fit, compared exactly.
  int line;
  // Records read, incomplete, complete, cases, case code, controls,
  // control code, strata, tolerance, last step.
  std::vector<std::string> summary;
  std::string failureMessage;
  // Dependent variable, degrees of freedom, score statistic and P, LR
  // statistic and P, level; empty for a fit without report.
  std::vector<std::string> report;
  std::vector<ExpectedTerm> terms;
  std::vector<std::vector<ExpectedLr>> lrTables;
};

// One fixture with the form it should be recognised as, its fits in order, and its notes of active
// files as pairs of line number and name, such as {1, "INFERT"} for DEMO.DAT.
struct FileCase {
  const char* file;
  ResultsForm form;
  std::vector<ExpectedFit> fits;
  std::vector<std::pair<int, std::string>> activeFiles;
};

// Nine fields in the order expectFit builds them: records read, incomplete, complete, cases, case
// code, controls, control code, strata and tolerance. summaryWithStep adds the tenth field, the
// last step.
const std::vector<std::string> kInfertSummary = {"248", "0", "248", "83", "1.0", "165", ".0", "83", ".000100"};

// Takes the vector by value and returns it with the last step appended, so kInfertSummary itself
// stays nine fields long.
std::vector<std::string> summaryWithStep(std::vector<std::string> summary, std::string lastStep) {
  summary.push_back(std::move(lastStep));
  return summary;
}

// The demonstration fit at levels 90 and 95. The coefficients, SEs, ratios, P values and odds
// ratios agree between the two levels; only the four limits differ.
const std::vector<ExpectedTerm> kDemoTerms90 = {
    {"SPONT", {"1.9517", ".3768", "5.1804", ".0000", "1.3320", "2.5714", "7.0408", "3.7887", "13.0845"}},
    {"INDUCED", {"1.3749", ".3852", "3.5694", ".0004", ".7413", "2.0085", "3.9548", "2.0987", "7.4523"}},
    {"SPONT*INDUCED", {".1068", ".4435", ".2407", ".8098", "-.6227", ".8363", "1.1127", ".5365", "2.3078"}},
};
const std::vector<ExpectedTerm> kDemoTerms95 = {
    {"SPONT", {"1.9517", ".3768", "5.1804", ".0000", "1.2133", "2.6901", "7.0408", "3.3646", "14.7338"}},
    {"INDUCED", {"1.3749", ".3852", "3.5694", ".0004", ".6200", "2.1299", "3.9548", "1.8588", "8.4140"}},
    {"SPONT*INDUCED", {".1068", ".4435", ".2407", ".8098", "-.7625", ".9760", "1.1127", ".4665", "2.6539"}},
};
// The demonstration's LR statistics and P values, shared by the results file and the screen.
const std::vector<ExpectedLr> kDemoLr = {
    {"SPONT", "87.7775", ".0000"}, {"INDUCED", "27.5656", ".0000"}, {"SPONT*INDUCED", ".0699", ".7915"}};

// A two-term fit shared by the failed fixtures and LARGE.DAT, whose first two fits reuse its
// INDUCED row as their second term.
const std::vector<ExpectedTerm> kTwoTerms = {
    {"SPONT", {"1.9859", ".3524", "5.6346", ".0000", "1.2951", "2.6767", "7.2854", "3.6514", "14.5363"}},
    {"INDUCED", {"1.4090", ".3607", "3.9062", ".0001", ".7020", "2.1160", "4.0919", "2.0178", "8.2978"}},
};
const std::vector<ExpectedLr> kTwoTermsLr = {{"SPONT", "90.9614", ".0000"}, {"INDUCED", "28.9992", ".0000"}};
const std::vector<std::string> kTwoTermsReport = {"CASE", "2", "48.4386", ".0000", "53.1542", ".0000", "95.0"};
// A model without terms has 0 degrees of freedom and no statistics printed, so expectFit also
// checks that hasStatistics is false here.
const std::vector<std::string> kEmptyModelReport = {"CASE", "0", "", "", "", "", "95.0"};

// The failures of make_fixtures.sh, in a results file and on the screen:
// a stratum of eleven records, the iteration limit under a negative
// tolerance, a model without terms and a fit with its LR table.
std::vector<ExpectedFit> failures(std::vector<int> lines, std::string tooLarge, std::string noConvergence) {
  // 14 records, 2 cases and 12 controls in 2 strata; the fit ends at step 0.
  const std::vector<std::string> big = {"14", "0", "14", "2", "1.0", "12", ".0", "2", ".000100", "0"};
  std::vector<std::string> negativeTolerance = kInfertSummary;
  // Index 8 is the tolerance. Under a negative tolerance it is expected to read as no number, so
  // its digits are "".
  negativeTolerance.at(8) = "";
  // The two messages differ by form: callers pass "" for the results file and the shown texts for
  // the screen, so a failure's message is expected only where it appears.
  return {
      {FitOutcome::Failed, lines.at(0), big, std::move(tooLarge), {}, {}, {}},
      {FitOutcome::Failed, lines.at(1), summaryWithStep(negativeTolerance, "50"), std::move(noConvergence), {}, {}, {}},
      {FitOutcome::Reported, lines.at(2), summaryWithStep(kInfertSummary, "0"), "", kEmptyModelReport, {}, {}},
      {FitOutcome::Reported, lines.at(3), summaryWithStep(kInfertSummary, "5"), "", kTwoTermsReport, kTwoTerms,
       {kTwoTermsLr}},
  };
}

// Order matters here: later tests take kFiles[0] as DEMO.DAT and kFiles[2] as PRODUCTS.DAT.
const FileCase kFiles[] = {
    {"DEMO.DAT",
     ResultsForm::File,
     {{FitOutcome::Reported, 4, summaryWithStep(kInfertSummary, "5"), "",
       {"CASE", "3", "48.7078", ".0000", "53.2134", ".0000", "90.0"}, kDemoTerms90, {kDemoLr}}},
     {{1, "INFERT"}}},
    {"DEMO.screen",
     ResultsForm::Screen,
     {{FitOutcome::Reported, 10, summaryWithStep(kInfertSummary, "5"), "",
       {"CASE", "3", "48.7078", ".0000", "53.2134", ".0000", "95.0"}, kDemoTerms95, {kDemoLr}}},
     {}},
    // Product terms of two and three factors, terms without information
    // (dots), the coefficients of every step (SWITCH ON) and LR.
    {"PRODUCTS.DAT",
     ResultsForm::File,
     {{FitOutcome::Reported, 2, summaryWithStep(kInfertSummary, "5"), "",
       {"CASE", "5", "48.7432", ".0000", "53.2235", ".0000", "95.0"},
       {{"AGE", {".0000", "", "", "", "", "", "", "", ""}},
        {"SPONT", {"1.9488", ".3764", "5.1774", ".0000", "1.2111", "2.6866", "7.0204", "3.3571", "14.6813"}},
        {"INDUCED", {"1.3726", ".3842", "3.5731", ".0004", ".6197", "2.1255", "3.9457", "1.8583", "8.3774"}},
        {"SPONT*INDUCED*PARITY", {".0314", ".1217", ".2580", ".7964", "-.2071", ".2699", "1.0319", ".8129", "1.3098"}},
        {"EDUC", {".0000", "", "", "", "", "", "", "", ""}}},
       {{{"AGE", ".0000", "1.0000"},
         {"SPONT", "87.5167", ".0000"},
         {"INDUCED", "27.4451", ".0000"},
         {"SPONT*INDUCED*PARITY", ".0817", ".7750"},
         {"EDUC", ".0000", "1.0000"}}}}},
     {}},
    // Odds ratios as asterisks, "Too big to print.", limits as asterisks,
    // full-width fields touching one another.
    {"LARGE.DAT",
     ResultsForm::File,
     {{FitOutcome::Reported, 2, summaryWithStep(kInfertSummary, "5"), "",
       {"CASE", "2", "48.4386", ".0000", "53.1542", ".0000", "95.0"},
       {{"S5", {"9.9294", "1.7622", "5.6346", ".0000", "6.4755", "13.3833", "20524.5618", "649.0430", ""}},
        kTwoTerms.at(1)},
       {}},
      {FitOutcome::Reported, 58, summaryWithStep(kInfertSummary, "5"), "",
       {"CASE", "2", "48.4386", ".0000", "53.1542", ".0000", "95.0"},
       {{"S100", {"198.5876", "35.2443", "5.6346", ".0000", "129.5100", "267.6651", "", "", ""}, true},
        kTwoTerms.at(1)},
       {}},
      {FitOutcome::Reported, 114, summaryWithStep(kInfertSummary, "5"), "",
       {"CASE", "2", "48.4386", ".0000", "53.1542", ".0000", "90.0"},
       {{"S45K", {"89364.4876", "15859.9536", "5.6346", ".0000", "63277.1853", "", "", "", ""}, true},
        {"INDUCED", {"1.4090", ".3607", "3.9062", ".0001", ".8157", "2.0023", "4.0919", "2.2607", "7.4063"}}},
       {}}},
     {}},
    {"FAILED.DAT", ResultsForm::File, failures({2, 15, 97, 142}, "", ""), {}},
    {"FAILED.screen", ResultsForm::Screen,
     failures({5, 23, 107, 152}, "A stratum has more than 10 cases + controls.", "PELLUCIDA did not converge."), {}},
    // LR run twice after a fit that went to the screen, with a FILENAME
    // between them whose name needs a line of its own.
    {"LRONLY.DAT",
     ResultsForm::File,
     {{FitOutcome::LrTableOnly, 2, {}, "", {}, {}, {kTwoTermsLr, kTwoTermsLr}}},
     {{5, "INFERT_DATA_FILE_WITH_A_NAME_OF_MORE_THAN_FIFTY_NINE_CHARACTERS_"}}},
};

// Compares one fit with its expectation by turning each part into a vector of strings, so a
// mismatch prints every field of that part at once. The where argument labels each failure with
// the file and the fit number.
void expectFit(const FitRecord& fit, const ExpectedFit& expected, const std::string& where) {
  EXPECT_EQ(fit.outcome, expected.outcome) << where;
  EXPECT_EQ(fit.line, expected.line) << where;
  // Skipped for an LR-only fit, whose record has no data summary to compare.
  if (!expected.summary.empty()) {
    const DataSummary& s = fit.summary;
    const std::vector<std::string> summary = {
        count(s.recordsRead), count(s.incompleteRecords), count(s.completeRecords), count(s.cases),
        digits(s.caseCode),   count(s.controls),          digits(s.controlCode),    std::to_string(s.strata),
        digits(fit.tolerance), std::to_string(fit.lastStep)};
    EXPECT_EQ(summary, expected.summary) << where;
  }
  EXPECT_EQ(fit.failureMessage, expected.failureMessage) << where;
  // Skipped for fits that failed and for fits that hold only an LR table.
  if (!expected.report.empty()) {
    const std::vector<std::string> report = {fit.dependent,         std::to_string(fit.degreesOfFreedom),
                                             digits(fit.scoreStatistic), digits(fit.scoreP),
                                             digits(fit.lrStatistic),    digits(fit.lrP),
                                             digits(fit.level)};
    EXPECT_EQ(report, expected.report) << where;
    // The statistics are printed only for a model with at least one degree of freedom, so the flag
    // must follow the count.
    EXPECT_EQ(fit.hasStatistics, fit.degreesOfFreedom > 0) << where;
  }
  // ASSERT here returns from expectFit alone, so the index loops below never run past either
  // vector while the caller goes on to check other fits.
  ASSERT_EQ(fit.terms.size(), expected.terms.size()) << where;
  for (std::size_t i = 0; i < fit.terms.size(); ++i) {
    const TermResult& t = fit.terms.at(i);
    const std::vector<std::string> numbers = {digits(t.coefficient), digits(t.standardError), digits(t.ratio),
                                              digits(t.pValue),      digits(t.lowerLimit),    digits(t.upperLimit),
                                              digits(t.oddsRatio),   digits(t.oddsRatioLower), digits(t.oddsRatioUpper)};
    EXPECT_EQ(t.name, expected.terms.at(i).name) << where;
    // The expected numbers are const char* literals, so they are converted to strings for the
    // comparison.
    EXPECT_EQ(numbers, std::vector<std::string>(expected.terms.at(i).numbers.begin(), expected.terms.at(i).numbers.end()))
        << where << " " << t.name;
    EXPECT_EQ(t.oddsRatiosTooBig, expected.terms.at(i).oddsRatiosTooBig) << where << " " << t.name;
  }
  // There is one entry per LR run after the fit; LRONLY.DAT expects two identical tables under one
  // record.
  ASSERT_EQ(fit.lrTables.size(), expected.lrTables.size()) << where;
  for (std::size_t k = 0; k < fit.lrTables.size(); ++k) {
    const std::vector<LrRow>& rows = fit.lrTables.at(k).rows;
    ASSERT_EQ(rows.size(), expected.lrTables.at(k).size()) << where;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const ExpectedLr& e = expected.lrTables.at(k).at(r);
      EXPECT_EQ((std::vector<std::string>{rows.at(r).term, digits(rows.at(r).statistic), digits(rows.at(r).pValue)}),
                (std::vector<std::string>{e.term, e.statistic, e.p}))
          << where;
    }
  }
}

// Reads every fixture of kFiles and checks its form, its fits in order and its notes of active
// files.
TEST(ResultsFileReader, FindsEveryFitWithItsSummaryReportAndLrTables) {
  for (const FileCase& c : kFiles) {
    const Reading reading = readText(fixtureText(c.file));
    ASSERT_TRUE(reading.ok) << c.file << ", line " << reading.error.line << ": " << reading.error.message;
    EXPECT_EQ(reading.results.form, c.form) << c.file;
    ASSERT_EQ(reading.results.fits.size(), c.fits.size()) << c.file;
    for (std::size_t f = 0; f < c.fits.size(); ++f) {
      // Fits are numbered from 1 in the order they appear.
      EXPECT_EQ(reading.results.fits.at(f).number, static_cast<int>(f) + 1) << c.file;
      expectFit(reading.results.fits.at(f), c.fits.at(f), std::string(c.file) + " fit " + std::to_string(f + 1));
    }
    // Notes are reduced to line and name so that they compare with the expected pairs in one
    // expression.
    std::vector<std::pair<int, std::string>> notes;
    for (const ActiveFileNote& note : reading.results.activeFiles) notes.emplace_back(note.line, note.name);
    EXPECT_EQ(notes, c.activeFiles) << c.file;
  }
}

// The values of the printed digits, and the digits as data formats write them.
TEST(ResultsFileReader, NumbersKeepTheirPrintedDigitsAndValues) {
  const Reading reading = readText(fixtureText("DEMO.DAT"));
  ASSERT_TRUE(reading.ok);
  const TermResult& product = reading.results.fits.at(0).terms.at(2);
  // The comparison is exact, so parsing the printed digits must give the same double the compiler
  // makes of the literal.
  EXPECT_EQ(product.lowerLimit.value, -0.6227);
  EXPECT_EQ(product.oddsRatioUpper.value, 2.3078);
  struct Plain {
    PrintedNumber number;
    const char* text;
  };
  // plainDecimal puts a 0 before a bare decimal point, so "-.6227" becomes "-0.6227" and ".0000"
  // becomes "0.0000". Digits that already start with a digit stay as they are, and a missing
  // number gives "".
  const Plain cases[] = {{{"-.6227", -0.6227}, "-0.6227"}, {{".0000", 0.0}, "0.0000"}, {{"13.0845", 13.0845}, "13.0845"},
                         {{"-1.5000", -1.5}, "-1.5000"},   {{"90.0", 90.0}, "90.0"},   {{}, ""}};
  for (const Plain& c : cases) EXPECT_EQ(plainDecimal(c.number), c.text) << c.number.digits;
}

// Results files copied through tools that change line ends or drop
// trailing blanks still read the same.
TEST(ResultsFileReader, LineEndsAndTrailingBlanksDoNotMatter) {
  // Builds two copies of the demonstration: one with bare \n line ends, and one with \r\n ends
  // whose lines have lost their trailing blanks.
  const std::string original = fixtureText("DEMO.DAT");
  std::string unixEnds;
  std::string trimmed;
  std::istringstream lines(original);
  for (std::string line; std::getline(lines, line);) {
    // getline splits on \n only, so the \r of each \r\n is removed here before either copy is
    // built.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    unixEnds += line + "\n";
    // find_last_not_of gives npos for a line of blanks only, and npos + 1 wraps to 0, so such a
    // line becomes empty.
    trimmed += line.substr(0, line.find_last_not_of(' ') + 1) + "\r\n";
  }
  // Makes sure the trimmed copy differs from the fixture, so that the second reading covers more
  // than the earlier test did.
  ASSERT_NE(trimmed, original);
  for (const std::string& text : {unixEnds, trimmed}) {
    const Reading reading = readText(text);
    ASSERT_TRUE(reading.ok) << reading.error.line << ": " << reading.error.message;
    expectFit(reading.results.fits.at(0), kFiles[0].fits.at(0), "copied DEMO.DAT");
  }
}

// A byte source that hands out one byte at a time.
class ByteByByte final : public ByteSource {
 public:
  explicit ByteByByte(std::string_view text) : inner_(text) {}
  // Hands out at most one byte per call, whatever count asks for, so every line must be assembled
  // across many reads; a count of 0 reads nothing.
  std::size_t read(std::uint8_t* buffer, std::size_t count) override { return inner_.read(buffer, count > 0 ? 1 : 0); }
  // Rewinding is passed through, so a reader that starts over sees the whole text again.
  bool rewind() override { return inner_.rewind(); }

 private:
  MemoryByteSource inner_;
};

// Reading byte by byte must give the same fit as kFiles[2], PRODUCTS.DAT, read in one piece.
TEST(ResultsFileReader, ReadsTheSameWhateverPiecesTheSourceDelivers) {
  ByteByByte source(fixtureText("PRODUCTS.DAT"));
  ResultsFile results;
  ResultsReadError error;
  ASSERT_TRUE(readResultsFile(source, results, error)) << error.message;
  expectFit(results.fits.at(0), kFiles[2].fits.at(0), "PRODUCTS.DAT byte by byte");
}

TEST(ResultsFileReader, EmptyFileHoldsNoFit) {
  // An empty text and a text of blank lines only both read successfully, with no fits.
  for (const char* text : {"", "\r\n\r\n"}) {
    const Reading reading = readText(text);
    ASSERT_TRUE(reading.ok) << reading.error.message;
    EXPECT_TRUE(reading.results.fits.empty());
  }
}

// ---------------------------------------------------------------------------
// Damaged and truncated files

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  // Replaces only the first occurrence. A missing pattern fails the test, and the text then comes
  // back unchanged.
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The text up to and including line `lines` (counted from 1).
std::string firstLines(const std::string& text, int lines) {
  std::size_t end = 0;
  for (int k = 0; k < lines; ++k) end = text.find('\n', end) + 1;
  return text.substr(0, end);
}

TEST(ResultsFileReader, DamagedAndTruncatedFilesStopAtTheLineWithTheReason) {
  const std::string demo = fixtureText("DEMO.DAT");
  const std::string failed = fixtureText("FAILED.DAT");
  const std::string demoLr = demo.substr(demo.find("\r\n\r\n H0:") + 2);
  struct Bad {
    const char* what;
    std::string text;
    int line;
    const char* message;
  };
  const Bad cases[] = {
      {"cut in the middle of a line", demo.substr(0, demo.find("2.5714") + 3), 59,
       "the results are cut short: the file ends in the middle of this line"},
      {"cut after the coefficient table", firstLines(demo, 52), 52,
       "the results are cut short: the file ends after this line, where a coefficient row should follow"},
      {"cut after the data summary", firstLines(demo, 7), 7,
       "the results are cut short: the file ends after this line, where an empty line should follow"},
      {"cut inside a product term of the LR table", firstLines(demo, 67), 67,
       "the results are cut short: the file ends after this line, where the row of a product term's last factor "
       "should follow"},
      {"a letter in a number", replaced(demo, "1.9517        .3768", "1.95x7        .3768"), 49,
       "this line cannot be placed: a coefficient row should stand here"},
      {"a number one column off", replaced(demo, "  5.1804      .0000", " 5.1804       .0000"), 49,
       "this line cannot be placed: a coefficient row should stand here"},
      {"a leading zero the program never writes", replaced(demo, "    -.6227", "   -0.6227"), 62,
       "this line cannot be placed: a row of confidence limits should stand here"},
      {"a line that belongs nowhere", replaced(demo, "\r\n H0:", "\r\n Hello.\r\n H0:"), 64,
       "this line cannot be placed: a data summary, an LR or DROP table or a FILENAME line should begin here"},
      {"a name that MODEL could not have been given", replaced(demo, "  INDUCED          1.3749", "  induced          1.3749"),
       50, "\"induced\" is not a variable name"},
      {"the limits of another term", replaced(demo, "  INDUCED         .7413", "    SPONT         .7413"), 60,
       "the row names another term than the coefficient table"},
      {"another coefficient in the limits",
       replaced(demo, "1.3749    2.0085", "1.3748    2.0085"), 60,
       "the coefficient differs from that of the coefficient table"},
      {"the degrees of freedom of another model", replaced(replaced(demo, "3 df  (P = .0000)", "2 df  (P = .0000)"),
                                                             "3 df  (P = .0000)", "2 df  (P = .0000)"),
       53, "the coefficient table has 3 rows where the statistics count 2 degrees of freedom"},
      {"the two statistics disagree", replaced(demo, "3 df  (P = .0000)", "4 df  (P = .0000)"), 42,
       "the two statistics have different degrees of freedom"},
      {"counts that do not add up", replaced(demo, "      0 were missing", "      1 were missing"), 6,
       "the counts do not add up: the records read are not those missing a variable and those complete"},
      {"a stratum table of other counts",
       replaced(demo, " Controls    2   2   2   2   2   2   2   2   2   2   2   2   2   1   2",
                " Controls    2   2   2   2   2   2   2   2   2   2   2   2   2   2   2"),
       7, "the stratum table counts other numbers of cases and controls"},
      {"a short block of strata before another",
       replaced(demo, "  Stratum   61  62  63  64  65  66  67  68  69  70  71  72  73  74  75\r\n"
                      "    Cases    1   1   1   1   1   1   1   1   1   1   1   1   1   1   1\r\n"
                      " Controls    2   2   2   2   2   2   2   2   2   2   2   2   2   1   2",
                "  Stratum   61  62  63  64  65  66  67  68  69  70  71  72  73  74\r\n"
                "    Cases    1   1   1   1   1   1   1   1   1   1   1   1   1   1\r\n"
                " Controls    2   2   2   2   2   2   2   2   2   2   2   2   2   1"),
       29, "a block of the stratum table follows one of fewer than 15 strata"},
      {"steps out of order", replaced(demo, "Step  3", "Step  4"), 37,
       "this line cannot be placed: the step line of step 3 should stand here"},
      {"an LR table after a fit that failed", firstLines(failed, 95) + demoLr, 97,
       "an LR table cannot follow a fit that failed"},
      {"an LR table of other terms", replaced(demo, "     SPONT             87.7775", "       AGE             87.7775"),
       64, "the LR table names AGE where the fit's term 1 is SPONT"},
      {"a line longer than any of a results file", replaced(demo, " H0:", std::string(300, ' ') + "H0:"), 64,
       "this line cannot be placed: a data summary, an LR or DROP table or a FILENAME line should begin here"},
      {"not results at all", "STRATUM,CASE\r\n1,1\r\n", 1,
       "no results in the file: this line and those after it are not lines of results"},
  };
  // Both the line and the message must match exactly, not just the failure.
  for (const Bad& c : cases) {
    const Reading reading = readText(c.text);
    EXPECT_FALSE(reading.ok) << c.what;
    EXPECT_EQ(reading.error.line, c.line) << c.what;
    EXPECT_EQ(reading.error.message, c.message) << c.what;
  }
}

// ---------------------------------------------------------------------------
// What the program writes today

// The program writes a results file and the screen of the same commands;
// both read back to the same fits. The numbers are not checked here, only
// that every line the program writes has its place.
TEST(ResultsFileReader, ReadsWhatTheProgramWritesToAFileAndToTheScreen) {
  // Runs the program twice on INFERT.SYS copied into a temporary folder: once with OUTPUT RESULTS
  // first, writing RESULTS.DAT, and once with the same commands shown on the screen.
  TemporaryDirectory folder;
  std::filesystem::copy_file(kSource / "examples/INFERT.SYS", folder.file("INFERT.SYS"));
  // Three ESTIMATE commands give three fits. The first runs under SWITCH ON and is followed by LR;
  // the second, under TOL -1, does not converge; the third comes under LEVEL 99 after FILENAME and
  // is followed by LR twice.
  const std::string commands =
      "USE INFERT\nSTRATUM STRATUM\nMODEL CASE = CONSTANT + AGE + SPONT + INDUCED + SPONT*INDUCED*PARITY\n"
      "SWITCH ON\nESTIMATE\nLR\nSWITCH OFF\nTOL -1\nESTIMATE\nTOL .0001\nLEVEL 99\nFILENAME\n"
      "MODEL CASE = CONSTANT + SPONT*INDUCED + EDUC\nESTIMATE\nLR\nLR\n";
  // Status 0 is required of both runs before their output is read.
  const ProgramRun toFile = runProgram(folder, "OUTPUT RESULTS\n" + commands + "QUIT\n");
  ASSERT_EQ(toFile.status, 0);
  const ProgramRun toScreen = runProgram(folder, commands + "QUIT\n");
  ASSERT_EQ(toScreen.status, 0);

  // The results file is read from the folder, and the screen from the text the run captured.
  const Reading file = readText(folder.read("RESULTS.DAT"));
  const Reading screen = readText(toScreen.screen);
  // Both forms are held to the same fits, term names, table counts, level and active file.
  for (const Reading* reading : {&file, &screen}) {
    ASSERT_TRUE(reading->ok) << reading->error.line << ": " << reading->error.message;
    const std::vector<FitRecord>& fits = reading->results.fits;
    ASSERT_EQ(fits.size(), 3u);
    EXPECT_EQ(fits.at(0).outcome, FitOutcome::Reported);
    EXPECT_EQ(fits.at(0).lastStep, 5);
    EXPECT_EQ(fits.at(1).outcome, FitOutcome::Failed);
    EXPECT_EQ(fits.at(2).outcome, FitOutcome::Reported);
    std::vector<std::string> names;
    for (const FitRecord& fit : fits) {
      for (const TermResult& term : fit.terms) names.push_back(term.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"AGE", "SPONT", "INDUCED", "SPONT*INDUCED*PARITY", "SPONT*INDUCED",
                                               "EDUC"}));
    EXPECT_EQ(fits.at(0).lrTables.size(), 1u);
    EXPECT_EQ(fits.at(2).lrTables.size(), 2u);
    EXPECT_EQ(digits(fits.at(2).level), "99.0");
    ASSERT_EQ(reading->results.activeFiles.size(), 1u);
    EXPECT_EQ(reading->results.activeFiles.at(0).name, "INFERT");
  }
  // Only the screen is checked for the failure's message, as in the FAILED fixtures.
  EXPECT_EQ(file.results.form, ResultsForm::File);
  EXPECT_EQ(screen.results.form, ResultsForm::Screen);
  EXPECT_EQ(screen.results.fits.at(1).failureMessage, "PELLUCIDA did not converge.");
  // Term by term, coefficients and upper limits must print with the same digits in both forms.
  for (std::size_t f = 0; f < 3; ++f) {
    const FitRecord& a = file.results.fits.at(f);
    const FitRecord& b = screen.results.fits.at(f);
    for (std::size_t i = 0; i < a.terms.size(); ++i) {
      EXPECT_EQ(a.terms.at(i).coefficient.digits, b.terms.at(i).coefficient.digits);
      EXPECT_EQ(a.terms.at(i).upperLimit.digits, b.terms.at(i).upperLimit.digits);
    }
  }
}

}  // namespace
}  // namespace pellucida::testing

// ---------------------------------------------------------------------------
// What the program writes under the extended limits

namespace pellucida::testing {
namespace {

// A results file of the extended limits: 600 matched pairs, whose strata
// show as a table of their shapes.
std::string extendedResults() {
  // Strata 1 to 600 each get one case (CASE 1) and one control (CASE 0), so the reader should find
  // a single shape, one case and one control, held by 600 strata.
  std::vector<std::vector<double>> rows;
  for (int s = 1; s <= 600; ++s) {
    rows.push_back({static_cast<double>(s), 1.0, static_cast<double>(s % 2), static_cast<double>(s % 7) + 1.0});
    rows.push_back({static_cast<double>(s), 0.0, static_cast<double>((s / 2) % 2), static_cast<double>(s % 5)});
  }
  // OUTPUT RESULT sends the results to RESULT.DAT, which is read back after the run; the session
  // runs under extendedLimits.
  SessionHarness harness({"OUTPUT RESULT", "USE PAIRS", "MODEL CASE = CONSTANT + X1 + X2", "STRATUM STRATUM",
                          "ESTIMATE", "LR", "QUIT"},
                         ordinaryTime(), extendedLimits(1ULL << 30));
  // The data file is written into the harness's directory before run, since USE PAIRS reads it.
  harness.directory().write("PAIRS.SYS", sysFile({"STRATUM", "CASE", "X1", "X2"}, rows));
  harness.run();
  return harness.directory().read("RESULT.DAT");
}

TEST(ResultsFileReader, ReadsTheTableOfStratumShapesAndWidenedCounts) {
  const std::string written = extendedResults();
  const Reading shapes = readText(written);
  ASSERT_TRUE(shapes.ok) << shapes.error.line << ": " << shapes.error.message << "\n" << written;
  ASSERT_EQ(shapes.results.fits.size(), 1u);
  const FitRecord& fit = shapes.results.fits.front();
  EXPECT_EQ(fit.outcome, FitOutcome::Reported);
  EXPECT_EQ(fit.summary.strata, 600);
  EXPECT_EQ(fit.summary.informativeStrata, 600);
  // The 600 strata collapse into one row of the table of shapes.
  ASSERT_EQ(fit.summary.shapes.size(), 1u);
  EXPECT_EQ(fit.summary.shapes.front().cases, 1);
  EXPECT_EQ(fit.summary.shapes.front().controls, 1);
  EXPECT_EQ(fit.summary.shapes.front().strata, 600);
  EXPECT_EQ(fit.lrTables.size(), 1u);

  // The same report after the summary of a million records in one stratum,
  // as the extended limits print it: counts in full, the stratum table's
  // columns widened.
  const std::size_t criterion = written.find("\r\n Convergence criterion");
  ASSERT_NE(criterion, std::string::npos);
  // Counts of seven digits fill their fields, and 999997 touches "and" with no blank between; the
  // reader must still take each count in full.
  const std::string million =
      "\r\n"
      " 1000000 records were read.\r\n"
      "      0 were missing one or more study variables.\r\n"
      " 1000000 were complete.\r\n"
      "        There were     3 cases ( 1.0) and999997 controls (  .0).\r\n"
      "\r\n"
      "  Stratum       1\r\n"
      "    Cases       3\r\n"
      " Controls  999997\r\n"
      "\r\n" +
      written.substr(criterion + 2);
  // count() renders the counts, so "1000000" checks that none was cut to a field's width.
  const Reading widened = readText(million);
  ASSERT_TRUE(widened.ok) << widened.error.line << ": " << widened.error.message;
  const DataSummary& summary = widened.results.fits.front().summary;
  EXPECT_EQ(count(summary.recordsRead), "1000000");
  EXPECT_EQ(count(summary.incompleteRecords), "0");
  EXPECT_EQ(count(summary.completeRecords), "1000000");
  EXPECT_EQ(count(summary.cases), "3");
  EXPECT_EQ(count(summary.controls), "999997");
  EXPECT_EQ(summary.strata, 1);

  // Shapes whose counts do not add up to the summary, or out of order.
  const struct {
    const char* from;
    const char* to;
    const char* reason;
  } kDamaged[] = {
      {"        1         1       600", "        1         1       601", "counts other numbers of cases and controls"},
      {"        1         1       600", "        1         1       300\r\n         1         1       300",
       "after those of fewer cases and controls"},
  };
  // Each damage starts from a fresh copy of the written file, so the two never combine.
  for (const auto& d : kDamaged) {
    std::string damaged = written;
    const std::size_t at = damaged.find(d.from);
    ASSERT_NE(at, std::string::npos) << written;
    damaged.replace(at, std::string_view(d.from).size(), d.to);
    const Reading reading = readText(damaged);
    EXPECT_FALSE(reading.ok) << d.to;
    EXPECT_NE(reading.error.message.find(d.reason), std::string::npos) << reading.error.message;
  }
}

// The sets that inform a fit are those left with a case and a control
// after missing values: here the case of set 2 and the controls of set 4
// are left out, and 17 sets make two blocks of the table.
TEST(ResultsFileReader, CountsTheMatchedSetsThatInformTheFit) {
  std::vector<std::vector<double>> rows;
  for (int s = 1; s <= 17; ++s) {
    const double missing = -1.0e36;
    rows.push_back({static_cast<double>(s), 1.0, s == 2 ? missing : static_cast<double>(s % 3)});
    rows.push_back({static_cast<double>(s), 0.0, s == 4 ? missing : static_cast<double>(s % 2)});
    rows.push_back({static_cast<double>(s), 0.0, s == 4 ? missing : static_cast<double>((s + 1) % 4)});
  }
  // Unlike the other harness sessions here, this one runs without extended limits.
  SessionHarness harness({"OUTPUT RESULT", "USE SETS", "MODEL CASE = CONSTANT + X", "STRATUM STRATUM", "ESTIMATE",
                          "QUIT"});
  harness.directory().write("SETS.SYS", sysFile({"STRATUM", "CASE", "X"}, rows));
  harness.run();
  const std::string written = harness.directory().read("RESULT.DAT");
  const Reading reading = readText(written);
  ASSERT_TRUE(reading.ok) << reading.error.line << ": " << reading.error.message << "\n" << written;
  ASSERT_EQ(reading.results.fits.size(), 1u);
  const DataSummary& summary = reading.results.fits.front().summary;
  EXPECT_EQ(summary.strata, 17);
  EXPECT_EQ(summary.informativeStrata, 15);
}

// EXACT's tables, in a results file and on the screen: each after its own
// data summary, with an infinite limit read as no number and flagged; an
// LR table after them belongs to the fit before them, which EXACT leaves
// standing. Six pairs: X exposed in the case alone in four, W and Z
// whole-number terms (the pairs of the session tests of EXACT).
std::string exactSession(bool toFile) {
  // Six pairs in the columns SET, Y, X, B, W and Z, as named where the file is written.
  const std::vector<std::vector<double>> rows = {
      {1, 1, 1, 1, 0, 1}, {1, 0, 0, 1, 1, 0}, {2, 1, 1, 1, 2, 0}, {2, 0, 0, 1, 0, 1},
      {3, 1, 1, 1, 1, 1}, {3, 0, 0, 1, 0, 1}, {4, 1, 1, 1, 0, 2}, {4, 0, 0, 1, 1, 0},
      {5, 1, 1, 1, 0, 0}, {5, 0, 1, 1, 1, 1}, {6, 1, 0, 1, 0, 1}, {6, 0, 0, 1, 0, 0},
  };
  // Two EXACT commands make two tables. The LR between them refers back to the fit of ESTIMATE,
  // and LEVEL 90 applies to the second table.
  std::vector<std::optional<std::string>> typed = {
      "USE PAIRS", "STRATUM SET",   "MODEL Y = CONSTANT + W + Z", "ESTIMATE", "EXACT Z",
      "LR",        "MODEL Y = CONSTANT + X*B + W", "LEVEL 90", "EXACT B*X W", "QUIT"};
  // Only the results-file run starts with OUTPUT RESULT; without it everything goes to the
  // captured screen.
  if (toFile) typed.insert(typed.begin(), "OUTPUT RESULT");
  SessionHarness harness(typed, ordinaryTime(), extendedLimits(1ULL << 30));
  harness.directory().write("PAIRS.SYS", sysFile({"SET", "Y", "X", "B", "W", "Z"}, rows));
  harness.run();
  return toFile ? harness.directory().read("RESULT.DAT") : harness.screen();
}

TEST(ResultsFileReader, ReadsTheTablesOfExact) {
  // The same checks hold for the results file and for the screen.
  for (const bool toFile : {true, false}) {
    SCOPED_TRACE(toFile ? "results file" : "screen");
    const std::string written = exactSession(toFile);
    const Reading reading = readText(written);
    ASSERT_TRUE(reading.ok) << reading.error.line << ": " << reading.error.message << "\n" << written;
    EXPECT_EQ(reading.results.form, toFile ? ResultsForm::File : ResultsForm::Screen);
    ASSERT_EQ(reading.results.fits.size(), 1u);
    EXPECT_EQ(reading.results.fits.front().lrTables.size(), 1u);
    // EXACT's tables are kept apart from fits: the file holds one fit with its one LR table, and
    // two tables numbered from 1.
    const std::vector<ExactTable>& tables = reading.results.exactTables;
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0].number, 1);
    EXPECT_EQ(count(tables[0].summary.recordsRead), "12");
    EXPECT_EQ(tables[0].summary.strata, 6);
    ASSERT_EQ(tables[0].rows.size(), 1u);
    EXPECT_EQ(tables[0].rows[0].term, "Z");
    EXPECT_EQ(digits(tables[1].level), "90.0");
    ASSERT_EQ(tables[1].rows.size(), 2u);
    const ExactRow& product = tables[1].rows[0];
    EXPECT_EQ(product.term, "X*B");
    EXPECT_EQ(std::vector<std::string>({count(product.statistic), count(product.minimum), count(product.maximum),
                                        digits(product.pProbability), digits(product.midPProbability),
                                        digits(product.pScore), digits(product.midPScore)}),
              std::vector<std::string>({"5", "1", "5", ".5000", ".2500", ".2500", ".1250"}));
    EXPECT_EQ(product.kind, "MUE");
    EXPECT_EQ(std::vector<std::string>({digits(product.lowerLimit), digits(product.estimate),
                                        digits(product.upperLimit), digits(product.oddsRatioLower),
                                        digits(product.oddsRatio), digits(product.oddsRatioUpper)}),
              std::vector<std::string>({"-.4067", ".9866", "", ".6658", "2.6822", ""}));
    // The upper limit and the upper odds ratio limit are empty because that limit is infinite;
    // upperInfinite says so, while lowerInfinite stays false.
    EXPECT_FALSE(product.lowerInfinite);
    EXPECT_TRUE(product.upperInfinite);
    const ExactRow& w = tables[1].rows[1];
    EXPECT_EQ(w.term, "W");
    EXPECT_EQ(std::vector<std::string>({digits(w.lowerLimit), digits(w.estimate), digits(w.upperLimit),
                                        digits(w.oddsRatioLower), digits(w.oddsRatio), digits(w.oddsRatioUpper)}),
              std::vector<std::string>({"", ".0000", "2.9444", ".0000", "1.0000", "19.0000"}));
    // For W the lower limit is the infinite one, while its lower odds ratio limit prints as .0000.
    EXPECT_TRUE(w.lowerInfinite);
    EXPECT_FALSE(w.upperInfinite);
  }

  // A fresh results-file session for the damage cases below.
  const std::string written = exactSession(true);
  // rfind finds the last "\r\n CMLE:"; keeping the text up to legend + 2 ends it just after the
  // line before the legend.
  const std::size_t legend = written.rfind("\r\n CMLE:");
  ASSERT_NE(legend, std::string::npos);
  struct Bad {
    const char* what;
    std::string text;
    const char* message;
  };
  const Bad cases[] = {
      {"an estimate of another kind", replaced(written, "  MUE -Infinity", "  MLE -Infinity"),
       "the kind of estimate is neither CMLE nor MUE"},
      {"cut before the legend", written.substr(0, legend + 2),
       "where the legend of EXACT's estimates should follow"},
      {"the limits of another term", replaced(written, "       W      MUE", "       Z      MUE"),
       "the row names another term than the table's tests"},
  };
  // Only a distinctive part of each message is matched, and the full message is printed on
  // failure.
  for (const Bad& c : cases) {
    const Reading reading = readText(c.text);
    EXPECT_FALSE(reading.ok) << c.what;
    EXPECT_NE(reading.error.message.find(c.message), std::string::npos) << c.what << ": " << reading.error.message;
  }
}

}  // namespace
}  // namespace pellucida::testing

namespace pellucida::testing {
namespace {

// Joins the term, the statistic and the P value with single blanks, e.g. "SPONT 28.2715 .0000".
// DROP tables use it too, since they share the LrTable type.
std::vector<std::string> rowTexts(const LrTable& table) {
  std::vector<std::string> rows;
  for (const LrRow& row : table.rows) rows.push_back(row.term + " " + row.statistic.digits + " " + row.pValue.digits);
  return rows;
}

// Thin data under --extended (THIN.DAT and THIN.screen, made by
// make_fixtures.sh): a fit on separated data, then a maximum likelihood fit
// and a Firth fit, each with its method, log-likelihoods and DROP table.
TEST(ThinDataResults, SeparatedFitsFirthFitsAndDropTablesReadBack) {
  // Both forms of the thin-data fixture must give the same three fits.
  for (const char* file : {"THIN.DAT", "THIN.screen"}) {
    SCOPED_TRACE(file);
    const Reading reading = readText(fixtureText(file));
    ASSERT_TRUE(reading.ok) << reading.error.line << ": " << reading.error.message;
    const std::vector<FitRecord>& fits = reading.results.fits;
    ASSERT_EQ(fits.size(), 3u);

    // A separated fit lists its infinite terms with the sign of their direction and names its
    // model, but has no coefficient table and no DROP table.
    const FitRecord& separated = fits.at(0);
    EXPECT_EQ(separated.outcome, FitOutcome::Separated);
    ASSERT_EQ(separated.infiniteTerms.size(), 2u);
    EXPECT_EQ(separated.infiniteTerms.at(0).name, "W");
    EXPECT_EQ(separated.infiniteTerms.at(0).sign, -1);
    EXPECT_EQ(separated.infiniteTerms.at(1).name, "W*X");
    EXPECT_EQ(separated.infiniteTerms.at(1).sign, 1);
    EXPECT_EQ(separated.dependent, "Y");
    EXPECT_EQ(separated.modelTerms, (std::vector<std::string>{"W", "W*X"}));
    EXPECT_TRUE(separated.terms.empty());
    EXPECT_TRUE(separated.dropTables.empty());

    // The maximum likelihood fit shows its method and two log-likelihoods. Its limits are not
    // profile limits, and it has one plain DROP table and one LR table.
    const FitRecord& plain = fits.at(1);
    EXPECT_EQ(plain.outcome, FitOutcome::Reported);
    EXPECT_TRUE(plain.methodShown);
    EXPECT_EQ(plain.method, FitMethod::MaximumLikelihood);
    EXPECT_EQ(plain.logLikelihoodStart.digits, "-90.7794");
    EXPECT_EQ(plain.logLikelihood.digits, "-72.0238");
    EXPECT_FALSE(plain.profileLimits);
    ASSERT_EQ(plain.dropTables.size(), 1u);
    EXPECT_FALSE(plain.dropTables.at(0).penalised);
    EXPECT_EQ(rowTexts(plain.dropTables.at(0)),
              (std::vector<std::string>{"SPONT 28.2715 .0000", "SPONT*INDUCED 3.7489 .0528"}));
    ASSERT_EQ(plain.lrTables.size(), 1u);
    EXPECT_EQ(rowTexts(plain.lrTables.at(0)),
              (std::vector<std::string>{"SPONT 28.8371 .0000", "SPONT*INDUCED 3.8115 .0509"}));

    // The Firth fit has profile limits and a penalised DROP table; term 1's P of .0677 matches the
    // second DROP row below.
    const FitRecord& firth = fits.at(2);
    EXPECT_EQ(firth.outcome, FitOutcome::Reported);
    EXPECT_EQ(firth.method, FitMethod::Firth);
    EXPECT_EQ(firth.logLikelihoodStart.digits, "-87.9641");
    EXPECT_EQ(firth.logLikelihood.digits, "-69.6984");
    EXPECT_TRUE(firth.profileLimits);
    ASSERT_EQ(firth.terms.size(), 2u);
    EXPECT_EQ(firth.terms.at(1).pValue.digits, ".0677");
    EXPECT_EQ(firth.terms.at(1).lowerLimit.digits, "-.0465");
    EXPECT_EQ(firth.terms.at(1).upperLimit.digits, "1.5800");
    ASSERT_EQ(firth.dropTables.size(), 1u);
    EXPECT_TRUE(firth.dropTables.at(0).penalised);
    // The report's P values are those of the DROP table.
    EXPECT_EQ(rowTexts(firth.dropTables.at(0)),
              (std::vector<std::string>{"SPONT 27.7582 .0000", "SPONT*INDUCED 3.3383 .0677"}));
    // LR refused after the Firth fit, with a message on the screen only.
    EXPECT_TRUE(firth.lrTables.empty());
  }
}

// The model of a separated fit names every term in its order, those whose
// coefficients need not go to infinity too (SEPARATED.DAT: W and W*W
// beside X, which goes to plus infinity); results that show only the terms
// that go to infinity, as they once did, read as before.
TEST(ThinDataResults, ASeparatedFitNamesItsModel) {
  const Reading reading = readText(fixtureText("SEPARATED.DAT"));
  ASSERT_TRUE(reading.ok) << reading.error.line << ": " << reading.error.message;
  ASSERT_EQ(reading.results.fits.size(), 1u);
  const FitRecord& fit = reading.results.fits.front();
  EXPECT_EQ(fit.outcome, FitOutcome::Separated);
  EXPECT_EQ(fit.dependent, "Y");
  EXPECT_EQ(fit.modelTerms, (std::vector<std::string>{"W", "W*W", "X"}));
  ASSERT_EQ(fit.infiniteTerms.size(), 1u);
  EXPECT_EQ(fit.infiniteTerms.at(0).name, "X");
  EXPECT_EQ(fit.infiniteTerms.at(0).sign, 1);

  // Removing the dependent-variable line and the list of model terms from THIN.DAT gives the older
  // layout. In that list a product term spans two lines, "W *" followed by "X", which reads as
  // W*X.
  std::string earlier = fixtureText("THIN.DAT");
  const std::string model =
      "\r\n                         Dependent Variable =        Y    \r\n\r\n The terms of the model:\r\n"
      "        W    \r\n        W    *\r\n        X    \r\n";
  const std::size_t at = earlier.find(model);
  ASSERT_NE(at, std::string::npos);
  earlier.erase(at, model.size());
  const Reading old = readText(earlier);
  ASSERT_TRUE(old.ok) << old.error.line << ": " << old.error.message;
  const FitRecord& separated = old.results.fits.at(0);
  // Without those lines the dependent variable is "" and the model terms are empty, while the
  // infinite terms still read.
  EXPECT_EQ(separated.dependent, "");
  EXPECT_TRUE(separated.modelTerms.empty());
  ASSERT_EQ(separated.infiniteTerms.size(), 2u);
  EXPECT_EQ(separated.infiniteTerms.at(1).name, "W*X");
}

// A Firth fit from zero that stopped at a lower local maximum, and its
// refit from a higher point, each with its steps and, under SWITCH ON, the
// coefficients after every step that did not converge.
std::string restartedFirthFit() {
  // The columns are S, Y, B and X, as named where the file is written: eight matched sets, each of
  // one case and two to four controls.
  const std::vector<std::vector<double>> rows = {
      {1, 1, -1.57, 1.79}, {1, 0, 0.04, 0.6},   {1, 0, -0.97, 0.97}, {1, 0, -0.52, 0.12}, {2, 1, -0.55, 0.24},
      {2, 0, -0.91, 0.24}, {2, 0, -0.66, -0.25}, {2, 0, -1.39, -0.34}, {3, 1, 0.66, 0.42},  {3, 0, 0.44, -0.22},
      {3, 0, -0.13, -0.64}, {3, 0, -1.24, 0.03}, {4, 1, 2.19, 2.26},  {4, 0, 0.67, 1.25},  {4, 0, 1.24, 0.24},
      {4, 0, -1.22, -0.72}, {4, 0, -0.5, -1.47}, {5, 1, 0.11, 2.56},  {5, 0, 0.19, 0.84},  {5, 0, 0.25, -0.07},
      {6, 1, 0.42, 1.64},  {6, 0, 0.61, 0.97},  {6, 0, 0.02, -1.81}, {7, 1, -0.34, 0.2},  {7, 0, 0.01, -0.19},
      {7, 0, -0.84, 0.25}, {8, 1, 1.66, 1.96},  {8, 0, 2.31, 0.09},  {8, 0, 0.44, -0.29}, {8, 0, 0.55, -1.82},
  };
  // PENALTY FIRTH selects the penalised fit, and SWITCH ON prints coefficients after steps, which
  // the refusal case below relies on.
  SessionHarness harness({"OUTPUT RESULT", "USE SETS", "STRATUM S", "MODEL Y = CONSTANT + X + B", "PENALTY FIRTH",
                          "SWITCH ON", "ESTIMATE", "QUIT"},
                         ordinaryTime(), extendedLimits(1ULL << 30));
  harness.directory().write("SETS.SYS", sysFile({"S", "Y", "B", "X"}, rows));
  harness.run();
  return harness.directory().read("RESULT.DAT");
}

TEST(ThinDataResults, AFirthFitGoingOnFromAHigherPointReadsAsItsRefit) {
  const std::string written = restartedFirthFit();
  // The exact restart line must follow step 9's convergence line, so the run really restarts there
  // before the reader is tested.
  const std::string restart = " The penalised likelihood is higher elsewhere: the fit goes on from there.\r\n";
  ASSERT_NE(written.find("                Step  9   Convergence criterion =   .000011\r\n" + restart),
            std::string::npos)
      << written;
  const Reading reading = readText(written);
  ASSERT_TRUE(reading.ok) << reading.error.line << ": " << reading.error.message << "\n" << written;
  ASSERT_EQ(reading.results.fits.size(), 1u);
  const FitRecord& fit = reading.results.fits.front();
  EXPECT_EQ(fit.method, FitMethod::Firth);
  // 6 counts the refit's steps, not the 9 of the fit from zero.
  EXPECT_EQ(fit.lastStep, 6);  // the refit's
  ASSERT_EQ(fit.terms.size(), 2u);
  EXPECT_EQ(fit.terms.at(0).coefficient.digits, "5.3354");

  // Coefficients shown after the step at which the fit from zero converged.
  std::string shown = written;
  // A coefficient row inserted just before the restart line stands after step 9, where the fit
  // from zero converged, and the reader must refuse it.
  shown.insert(shown.find(restart), "       3.043287           1.003107    \r\n");
  const Reading refused = readText(shown);
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.message.find("the fit shows coefficients after the step at which it converged"),
            std::string::npos)
      << refused.error.message;
}

// Lines that the program never writes in that order are refused, with the
// line and the reason.
TEST(ThinDataResults, TablesAndLinesOutOfPlaceAreRefused) {
  // Every case damages THIN.DAT through this local replaced, which shadows the one above and, like
  // it, changes the first match only.
  const std::string thin = fixtureText("THIN.DAT");
  const auto replaced = [&thin](const std::string& from, const std::string& to) {
    std::string text = thin;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  // Exact lines of THIN.DAT, used both as search patterns and as replacements.
  const std::string plainDrop = " DROP: likelihood ratio tests against the model without each term\r\n";
  const std::string penalisedDrop = " DROP: penalised likelihood ratio tests of coeff = 0\r\n";
  const std::string firthMethod = " Method: Firth's penalised likelihood\r\n";
  const std::string pNote = " The P values are those of penalised likelihood ratio tests, 1 df.\r\n";
  struct Case {
    const char* what;
    std::string text;
    const char* message;
  };
  // Each case moves, removes or swaps one line or table against the order in which the program
  // writes them.
  const Case cases[] = {
      {"a DROP table after separated data",
       replaced(" PENALTY FIRTH gives finite estimates.\r\n",
                " PENALTY FIRTH gives finite estimates.\r\n\r\n" + plainDrop +
                    " Term              lr statistic (1 df)    P-value\r\n        W              1.0000            .3173\r\n"),
       "a DROP table cannot follow a fit that failed"},
      {"a penalised DROP table after a maximum likelihood fit", replaced(plainDrop, penalisedDrop),
       "the DROP table's heading is not that of the fit's method"},
      {"the note on P values missing", replaced(pNote, ""),
       "the line on the P values of a Firth fit should stand here"},
      {"the note on P values after a maximum likelihood fit",
       replaced("  INDUCED           .7544        .4241         1.7787      .0753\r\n",
                "  INDUCED           .7544        .4241         1.7787      .0753\r\n" + pNote),
       "only a fit with Firth's penalty has this line"},
      {"Wald's heading after a Firth fit",
       replaced("                 95.0-% Profile penalised likelihood confidence limits\r\n",
                "                                  95.0-% Confidence limits\r\n"),
       "the \"Profile penalised likelihood confidence limits\" line should stand here"},
      {"the method without its log-likelihoods", replaced(firthMethod + "         Penalised log", firthMethod + " Log"),
       "the \"Penalised log-likelihood at zero\" line should stand here"},
      {"a term that goes to infinity outside the model",
       replaced("        W    \r\n        W    *\r\n        X    \r\n In every", "        W    \r\n In every"),
       "the term is not one of the model's terms in their order"},
      {"the terms that go to infinity out of the model's order",
       replaced("        W    \r\n        W    *\r\n        X    \r\n In every",
                "        W    *\r\n        X    \r\n        W    \r\n In every"),
       "the term is not one of the model's terms in their order"},
      {"a model without its terms",
       replaced("        W    \r\n        W    *\r\n        X    \r\n In every", " In every"),
       "a term of the model should stand here"},
  };
  // Each case must be refused. Its reason is matched by a phrase, and the line number is not
  // pinned here.
  for (const Case& c : cases) {
    const Reading reading = readText(c.text);
    EXPECT_FALSE(reading.ok) << c.what;
    EXPECT_NE(reading.error.message.find(c.message), std::string::npos) << c.what << ": " << reading.error.message;
  }
}

}  // namespace
}  // namespace pellucida::testing
