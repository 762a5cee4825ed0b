// ESTIMATE and LR against R's exact conditional fit on 800 random data sets
// (differential/make_sets.R made them and R's numbers; R is not needed
// here). Every number printed where R converges and calls no coefficient
// infinite must be R's number to the printed digit; where the program
// declines to report, it must say " PELLUCIDA did not converge.".
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "datafile/csv_conversion.h"
#include "support/expected_output.h"
#include "model/printed_comparison.h"
#include "platform/byte_io.h"

namespace pellucida::testing {
namespace {

const std::filesystem::path kFolder = std::filesystem::path(PELLUCIDA_SOURCE_DIR) / "tests/model/differential";

struct DataSet {
  int number = 0;
  bool fourByte = false;
  std::vector<std::string> commands;
  std::string csv;
};

std::vector<DataSet> readSets() {
  std::ifstream in(kFolder / "sets.txt");
  EXPECT_TRUE(in.good()) << "cannot read sets.txt";
  std::vector<DataSet> sets;
  std::string line;
  bool inData = false;
  while (std::getline(in, line)) {
    if (line.starts_with("# set ")) {
      DataSet set;
      std::istringstream words(line.substr(6));
      std::string precision;
      words >> set.number >> precision;
      set.fourByte = precision == "float";
      sets.push_back(set);
      inData = false;
    } else if (line == "# data") {
      inData = true;
    } else if (line == "# end") {
      inData = false;
    } else if (inData) {
      sets.back().csv += line + "\n";
    } else {
      sets.back().commands.push_back(line);
    }
  }
  return sets;
}

// R's numbers by key; NA, Inf and words (a status, term names) as R wrote them.
class RNumbers {
 public:
  RNumbers() {
    std::ifstream in(kFolder / "reference.txt");
    EXPECT_TRUE(in.good()) << "cannot read reference.txt";
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line.front() == '#') continue;
      std::istringstream words(line);
      std::string key;
      words >> key;
      std::vector<std::string>& texts = words_[key];
      std::string word;
      while (words >> word) texts.push_back(word);
    }
  }
  const std::vector<std::string>& words(const std::string& key) const {
    static const std::vector<std::string> kNone;
    const auto found = words_.find(key);
    return found == words_.end() ? kNone : found->second;
  }
  std::vector<double> numbers(const std::string& key) const {
    std::vector<double> values;
    for (const std::string& w : words(key)) values.push_back(w == "NA" ? std::nan("") : std::strtod(w.c_str(), nullptr));
    return values;
  }
  double number(const std::string& key) const {
    const std::vector<double> values = numbers(key);
    return values.size() == 1 ? values.front() : std::nan("");
  }

 private:
  std::map<std::string, std::vector<std::string>> words_;
};

// R's numbers of one set, by its keys.
RFit rFit(const RNumbers& r, const std::string& set) {
  RFit fit;
  fit.coefficients = r.numbers(set + ".coefficients");
  // A term that does not vary within any stratum that counts has no
  // information: R's estimate of it comes from the rounding of its centred
  // values, and the program rightly carries it at 0 with dots.
  const std::vector<double> spread = r.numbers(set + ".within_spread");
  for (std::size_t k = 0; k < fit.coefficients.size() && k < spread.size(); ++k) {
    if (spread[k] == 0.0) fit.coefficients[k] = std::nan("");
  }
  fit.standardErrors = r.numbers(set + ".standard_errors");
  fit.coefSe = r.numbers(set + ".coef_se");
  fit.coefPValues = r.numbers(set + ".coef_p_values");
  fit.lower = r.numbers(set + ".lower");
  fit.upper = r.numbers(set + ".upper");
  fit.singleLr = r.numbers(set + ".single_lr");
  fit.singleLrPValues = r.numbers(set + ".single_lr_p_values");
  fit.scoreStatistic = r.number(set + ".score_statistic");
  fit.scorePValue = r.number(set + ".score_p_value");
  fit.lrStatistic = r.number(set + ".lr_statistic");
  fit.lrPValue = r.number(set + ".lr_p_value");
  return fit;
}

struct Tally {
  int agreeing = 0;
  int honestFailures = 0;
  int honestFailuresRFits = 0;
  std::string declinedWhereRFits;
  std::string nearlyAliasedSets;
  int notCompared = 0;
  int separated = 0;
  std::string separatedWhereRFits;
  int nearlyAliased = 0;
  int numbersCompared = 0;
  int numbersLoose = 0;
  std::vector<std::string> differences;
};

// Whether the program carries at 0 (dots) a term that R estimates although
// the others leave it less than 1e-5 of its information: the program counts
// a share below 1e-6 as none (within rounding of that threshold the two
// differ), and every other coefficient then differs from R's too.
bool dropsANearlyAliasedTerm(const SetCheck& check, const RNumbers& r, const std::string& set) {
  const std::vector<double> share = r.numbers(set + ".information_share");
  bool nearly = false;
  for (const double s : share) nearly = nearly || (!std::isnan(s) && s < 1e-5);
  if (!nearly) return false;
  const std::size_t table = check.find("Error", check.find("Likelihood ratio statistic ="));
  for (std::size_t i = table + 2; i < check.lines().size() && !check.lines()[i].empty(); ++i) {
    if (field(check.lines()[i], 24, 13).kind == Field::Dot) return true;
  }
  return false;
}

// Every set under the limits given, against R.
void compareEverySet(const ProgramLimits& limits) {
  const std::vector<DataSet> sets = readSets();
  const RNumbers r;
  ASSERT_EQ(sets.size(), 800u);
  Tally tally;
  for (const DataSet& data : sets) {
    const std::string set = "set" + std::to_string(data.number);
    StringByteSink sys;
    ConversionReport report;
    ConversionOptions options;
    options.fourByte = data.fourByte;
    ASSERT_TRUE(convertCsvToSys(data.csv, options, sys, report))
        << set << ": " << (report.problems.empty() ? "" : report.problems.front().message);
    std::vector<std::optional<std::string>> typed(data.commands.begin(), data.commands.end());
    typed.emplace_back("QUIT");
    // Appended: for "D" + a temporary string GCC 12 at -O3 reports a false
    // overlap inside the standard library.
    std::string file = "D";
    file += std::to_string(data.number);
    file += ".SYS";
    FolderSession run({{file, sys.text()}}, typed, limits);
    SetCheck check(data.number, run.harness.screenAfterStartUp());

    const std::vector<std::string>& status = r.words(set + ".status");
    ASSERT_EQ(status.size(), 1u) << set;
    const bool rFits = status.front() == "converged";
    if (check.has("PELLUCIDA did not converge.") || check.has("The information matrix could not be inverted.")) {
      ++tally.honestFailures;
      if (rFits) {
        ++tally.honestFailuresRFits;
        tally.declinedWhereRFits += " " + std::to_string(data.number);
      }
      // No report may stand before the message, and LR has no base model.
      EXPECT_FALSE(check.has("Score statistic =")) << set;
      EXPECT_TRUE(check.has("A base model must be fitted first.")) << set;
      continue;
    }
    if (check.has("The maximum likelihood estimates do not exist")) {
      // Under the extended limits a fit that cannot converge on separated
      // data says so, and nothing is fitted for LR.
      ++tally.separated;
      if (rFits) tally.separatedWhereRFits += " " + std::to_string(data.number);
      EXPECT_TRUE(limits.extended) << set;
      EXPECT_FALSE(check.has("Score statistic =")) << set;
      EXPECT_TRUE(check.has("A base model must be fitted first.")) << set;
      continue;
    }
    if (!rFits) {
      ++tally.notCompared;
      continue;
    }
    if (dropsANearlyAliasedTerm(check, r, set)) {
      ++tally.nearlyAliased;
      tally.nearlyAliasedSets += " " + std::to_string(data.number);
      continue;
    }
    compareReport(check, rFit(r, set));
    tally.numbersCompared += check.compared();
    tally.numbersLoose += check.loose();
    if (check.differences().empty()) {
      ++tally.agreeing;
    } else {
      tally.differences.insert(tally.differences.end(), check.differences().begin(), check.differences().end());
    }
  }
  std::cout << "agreeing with R: " << tally.agreeing << " sets, " << tally.numbersCompared << " numbers, of which "
            << tally.numbersLoose << " only within " << kMargin << " relative\n"
            << "declined (did not converge, or no inverse): " << tally.honestFailures << ", of which R fits "
            << tally.honestFailuresRFits << " (sets" << tally.declinedWhereRFits << ")\nnot compared (R does not converge, fails, or calls a coefficient "
            << "infinite): " << tally.notCompared << "\nnot compared (a nearly aliased term carried at 0): "
            << tally.nearlyAliased << " (sets" << tally.nearlyAliasedSets << ")\nseparated: " << tally.separated
            << ", of which R calls converged" << tally.separatedWhereRFits << "\ndifferences: " << tally.differences.size()
            << "\n";
  // Where R calls these separated sets converged its fits are no maxima:
  // set 177 has coefficients that are not numbers and an LR statistic
  // below 0, set 292 a coefficient of 172.7 with a standard error of 9587,
  // set 504 one of -5e44.
  EXPECT_EQ(tally.separatedWhereRFits, limits.extended ? " 177 292 504" : "");
  for (const std::string& difference : tally.differences) ADD_FAILURE() << difference;
  // Most sets must be compared at all, or the test shows nothing.
  EXPECT_GT(tally.agreeing, 600);
}

TEST(DifferentialWithR, EveryPrintedNumberIsRsWhereRConverges) { compareEverySet(kFixedLimits); }

// Under the extended limits a step that would not climb is halved: the
// sets the default fits print R's numbers still, and so do those that it
// declined as its steps overshot (sets 515 and 568).
TEST(DifferentialWithR, HalvedStepsReachRsNumbersUnderTheExtendedLimits) {
  compareEverySet(extendedLimits(1ULL << 30));
}

// The numbers of a list in R's JSON output ("key": [a, b, ...]); Infinity
// as R writes it.
std::vector<double> jsonNumbers(const std::string& json, const std::string& key) {
  std::vector<double> values;
  const std::size_t at = json.find("\"" + key + "\": [");
  if (at == std::string::npos) return values;
  std::istringstream items(json.substr(at + key.size() + 5, json.find(']', at) - at - key.size() - 5));
  std::string item;
  while (std::getline(items, item, ',')) {
    values.push_back(item.find("Infinity") != std::string::npos ? INFINITY : std::strtod(item.c_str(), nullptr));
  }
  return values;
}

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct MetCase {
  const char* folder;
  const char* sysName;
  bool fourByte;
  bool fits;          // false: ESTIMATE must decline, and LR then has no base model
  bool fitsExtended;  // the same under the extended limits, where steps are halved
  bool separated;     // under the extended limits it says that the estimates do not exist
};

// Data sets on which the program once printed wrong numbers without a word.
// Under the extended limits the plain steps that overshoot into a collapse
// are halved, and the fit reaches R's maximum.
const MetCase kMetCases[] = {
    {"lr-overshoot-products", "D9", false, true, true, false},
    {"lr-overshoot-dose", "D54", true, true, true, false},
    {"estimate-underflow", "D64", false, false, true, false},
    {"separated", "D60", true, false, false, true},
};

void compareMetCases(const ProgramLimits& limits) {
  for (const MetCase& c : kMetCases) {
    const std::filesystem::path folder = std::filesystem::path(PELLUCIDA_SOURCE_DIR) / "tests/model/fixtures/cases" / c.folder;
    StringByteSink sys;
    ConversionReport report;
    ConversionOptions options;
    options.fourByte = c.fourByte;
    ASSERT_TRUE(convertCsvToSys(readText(folder / "data.csv"), options, sys, report))
        << c.folder << (report.problems.empty() ? "" : report.problems.front().message);
    std::vector<std::optional<std::string>> typed;
    std::istringstream commands(readText(folder / "commands.txt"));
    for (std::string line; std::getline(commands, line);) typed.emplace_back(line);
    FolderSession run({{std::string(c.sysName) + ".SYS", sys.text()}}, typed, limits);
    SetCheck check(0, run.harness.screenAfterStartUp());
    if (!(limits.extended ? c.fitsExtended : c.fits)) {
      const bool separated = limits.extended && c.separated;
      EXPECT_EQ(check.has("PELLUCIDA did not converge."), !separated) << c.folder;
      EXPECT_EQ(check.has("The maximum likelihood estimates do not exist: the data are separated."), separated)
          << c.folder;
      EXPECT_FALSE(check.has("Score statistic =")) << c.folder;
      EXPECT_TRUE(check.has("A base model must be fitted first.")) << c.folder;
      continue;
    }
    const std::string json = readText(folder / "r.json");
    const std::vector<double> lrterm = jsonNumbers(json, "lrterm");
    const std::vector<double> b = jsonNumbers(json, "b");
    const std::vector<double> se = jsonNumbers(json, "se");
    ASSERT_EQ(lrterm.size(), b.size()) << c.folder;
    const std::size_t heading = check.find("lr statistic (1 df)");
    const std::vector<std::string> lrRows = termRows(check, heading + 1, lrterm.size(), 13);
    ASSERT_EQ(lrRows.size(), lrterm.size()) << c.folder;
    const std::size_t table = check.find("Error", check.find("Likelihood ratio statistic ="));
    const std::vector<std::string> rows = termRows(check, table + 2, b.size(), 12);
    ASSERT_EQ(rows.size(), b.size()) << c.folder;
    for (std::size_t k = 0; k < lrterm.size(); ++k) {
      const std::string term = std::string(c.folder) + " term " + std::to_string(k + 1) + " ";
      check.expect(term + "LR statistic", field(lrRows[k], 14, 15), lrterm[k]);
      check.expect(term + "coefficient", field(rows[k], 13, 11), b[k]);
      check.expect(term + "SE", field(rows[k], 24, 13), se[k]);
    }
    const std::size_t lrAt = json.find("\"lr\": ");
    ASSERT_NE(lrAt, std::string::npos) << c.folder;
    check.expect(std::string(c.folder) + " LR statistic",
                 field(check.lines()[check.find("Likelihood ratio statistic =")], 31, 12),
                 std::strtod(json.c_str() + lrAt + 6, nullptr));
    for (const std::string& difference : check.differences()) ADD_FAILURE() << difference;
  }
}

TEST(CasesMetAgainstR, LrTablesAreRsAndCollapsedFitsAreNotReported) { compareMetCases(kFixedLimits); }

TEST(CasesMetAgainstR, HalvedStepsReachRsFitUnderTheExtendedLimits) { compareMetCases(extendedLimits(1ULL << 30)); }

}  // namespace
}  // namespace pellucida::testing
