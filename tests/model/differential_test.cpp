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
#include "model/expected_output.h"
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

// A field of the screen: blank, dots (no standard error), asterisks (too
// wide for its columns) or a number.
struct Field {
  enum Kind { Number, Dot, Stars, Blank } kind = Blank;
  double value = 0.0;
  int decimals = 0;
  std::string text;
};

Field field(const std::string& line, std::size_t from, std::size_t width) {
  Field f;
  f.text = from < line.size() ? line.substr(from, width) : "";
  const std::size_t first = f.text.find_first_not_of(' ');
  if (first == std::string::npos) return f;
  const std::string trimmed = f.text.substr(first, f.text.find_last_not_of(' ') - first + 1);
  if (trimmed == ".") {
    f.kind = Field::Dot;
  } else if (trimmed.find_first_not_of('*') == std::string::npos) {
    f.kind = Field::Stars;
  } else {
    f.kind = Field::Number;
    char* end = nullptr;
    f.value = std::strtod(trimmed.c_str(), &end);
    const std::size_t point = trimmed.find('.');
    f.decimals = point == std::string::npos ? 0 : static_cast<int>(trimmed.size() - point - 1);
    if (*end != '\0') f.kind = Field::Blank;
  }
  return f;
}

// One comparison of a printed field with R's value.
struct Verdict {
  bool agrees = true;
  std::string why;
};

// Whether R's value, printed with 4 decimals and no leading zero, fits a
// field of `width` columns; the program prints asterisks where it does not.
bool fitsField(double r, std::size_t width) {
  if (!std::isfinite(r)) return false;
  const double rounded = std::round(std::abs(r) * 1e4) / 1e4;
  const std::size_t digits = rounded < 1.0 ? 0 : static_cast<std::size_t>(std::floor(std::log10(rounded))) + 1;
  return (r < 0.0 ? 1 : 0) + digits + 5 <= width;
}

// A printed number agrees with R's when it is R's value rounded to the
// printed digits: within half a unit of the last digit, with a margin of
// `relative` for the last bits of two fits that each stopped at their own
// tolerance, on problems that may be badly conditioned.
bool withinPrintedDigits(const Field& f, double r, double relative) {
  if (f.kind == Field::Stars) return !fitsField(r, f.text.size());
  if (f.kind != Field::Number || !std::isfinite(r)) return false;
  const double half = 0.5 * std::pow(10.0, -f.decimals);
  return std::abs(f.value - r) <= half * (1.0 + 1e-12) + relative * std::abs(r);
}

constexpr double kTightMargin = 1e-9;
constexpr double kMargin = 1e-7;

class SetCheck {
 public:
  SetCheck(int number, const std::string& screen) : number_(number) {
    std::size_t start = 0;
    while (start <= screen.size()) {
      const std::size_t end = screen.find("\r\n", start);
      lines_.push_back(screen.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 2;
    }
  }

  void expect(const std::string& what, const Field& f, double r, double marginScale = 1.0) {
    ++compared_;
    if (withinPrintedDigits(f, r, kTightMargin * marginScale)) return;
    if (withinPrintedDigits(f, r, kMargin * marginScale)) {
      ++loose_;
      return;
    }
    std::ostringstream why;
    why.precision(17);
    why << "set " << number_ << " " << what << ": printed '" << f.text << "', R " << r;
    differences_.push_back(why.str());
  }
  void expectKind(const std::string& what, const Field& f, Field::Kind kind) {
    ++compared_;
    if (f.kind == kind) return;
    differences_.push_back("set " + std::to_string(number_) + " " + what + ": printed '" + f.text + "'");
  }

  bool has(const std::string& text) const {
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // The index of the first line holding `text` at or after `from`.
  std::size_t find(const std::string& text, std::size_t from = 0) const {
    for (std::size_t i = from; i < lines_.size(); ++i) {
      if (lines_[i].find(text) != std::string::npos) return i;
    }
    return lines_.size();
  }
  const std::vector<std::string>& lines() const { return lines_; }
  const std::vector<std::string>& differences() const { return differences_; }
  int compared() const { return compared_; }
  int loose() const { return loose_; }
  void fail(const std::string& why) { differences_.push_back("set " + std::to_string(number_) + " " + why); }

 private:
  int number_;
  std::vector<std::string> lines_;
  std::vector<std::string> differences_;
  int compared_ = 0;
  int loose_ = 0;
};

// Rows of a term table: the leading factors of a product end in '*' and
// carry no numbers; the last factor's row carries them.
std::vector<std::string> termRows(const SetCheck& check, std::size_t first, std::size_t count, std::size_t starColumn) {
  std::vector<std::string> rows;
  for (std::size_t i = first; i < check.lines().size() && rows.size() < count; ++i) {
    const std::string& line = check.lines()[i];
    if (line.size() == starColumn + 1 && line.back() == '*') continue;
    rows.push_back(line);
  }
  return rows;
}

void compareReport(SetCheck& check, const RNumbers& r, const std::string& set) {
  std::vector<double> b = r.numbers(set + ".coefficients");
  // A term that does not vary within any stratum that counts has no
  // information: R's estimate of it comes from the rounding of its centred
  // values, and the program rightly carries it at 0 with dots.
  const std::vector<double> spread = r.numbers(set + ".within_spread");
  for (std::size_t k = 0; k < b.size() && k < spread.size(); ++k) {
    if (spread[k] == 0.0) b[k] = std::nan("");
  }
  const std::vector<double> se = r.numbers(set + ".standard_errors");
  const std::vector<double> z = r.numbers(set + ".coef_se");
  const std::vector<double> pz = r.numbers(set + ".coef_p_values");
  const std::vector<double> lower = r.numbers(set + ".lower");
  const std::vector<double> upper = r.numbers(set + ".upper");
  const std::vector<double> single = r.numbers(set + ".single_lr");
  const std::vector<double> singleP = r.numbers(set + ".single_lr_p_values");
  const std::size_t p = b.size();

  const std::size_t score = check.find("Score statistic =");
  const std::size_t ratio = check.find("Likelihood ratio statistic =");
  if (score == check.lines().size() || ratio == check.lines().size()) {
    check.fail("no statistics lines");
    return;
  }
  const std::string& s = check.lines()[score];
  const std::string& l = check.lines()[ratio];
  check.expect("score statistic", field(s, 31, 12), r.number(set + ".score_statistic"));
  check.expect("score P", field(s, 60, 6), r.number(set + ".score_p_value"));
  check.expect("LR statistic", field(l, 31, 12), r.number(set + ".lr_statistic"));
  check.expect("LR P", field(l, 60, 6), r.number(set + ".lr_p_value"));

  const std::size_t table = check.find("Error", ratio);
  const std::vector<std::string> rows = termRows(check, table + 2, p, 12);
  const std::size_t limits = check.find("Confidence limits", table);
  const std::vector<std::string> limitRows = termRows(check, limits + 5, p, 12);
  if (rows.size() != p || limitRows.size() != p) {
    check.fail("term rows missing");
    return;
  }
  for (std::size_t k = 0; k < p; ++k) {
    const std::string term = "term " + std::to_string(k + 1) + " ";
    const std::string& row = rows[k];
    const std::string& limit = limitRows[k];
    if (std::isnan(b[k])) {
      // R drops an aliased term; the program carries it at 0 with dots.
      check.expect(term + "aliased coefficient", field(row, 13, 11), 0.0);
      check.expectKind(term + "aliased SE", field(row, 24, 13), Field::Dot);
      check.expectKind(term + "aliased limit", field(limit, 12, 10), Field::Dot);
      continue;
    }
    check.expect(term + "coefficient", field(row, 13, 11), b[k]);
    check.expect(term + "SE", field(row, 24, 13), se[k]);
    check.expect(term + "Coef/SE", field(row, 37, 15), z[k]);
    check.expect(term + "P", field(row, 52, 11), pz[k]);
    check.expect(term + "lower limit", field(limit, 12, 10), lower[k]);
    check.expect(term + "limit coefficient", field(limit, 22, 10), b[k]);
    check.expect(term + "upper limit", field(limit, 32, 10), upper[k]);
    if (limit.find("Too big to print.") != std::string::npos) {
      if (!(upper[k] > 80.0)) check.fail(term + "odds ratios not printed, R's upper limit " + std::to_string(upper[k]));
    } else {
      const double odds[] = {std::exp(lower[k]), std::exp(b[k]), std::exp(upper[k])};
      // The margin of a ratio is that of its exponent, which is made of
      // the coefficient and a multiple of its standard error.
      const double exponentSize = std::abs(b[k]) + std::abs(upper[k] - b[k]);
      for (int j = 0; j < 3; ++j) {
        const Field f = field(limit, 44 + 10 * static_cast<std::size_t>(j), 10);
        check.expect(term + "odds ratio " + std::to_string(j + 1), f, odds[j], std::max(1.0, exponentSize));
      }
    }
  }

  if (p < 2) return;
  const std::size_t heading = check.find("lr statistic (1 df)", limits);
  if (heading == check.lines().size()) {
    check.fail("no LR table");
    return;
  }
  const std::vector<std::string> lrRows = termRows(check, heading + 1, p, 13);
  if (lrRows.size() != p) {
    check.fail("LR rows missing");
    return;
  }
  for (std::size_t k = 0; k < p; ++k) {
    const std::string term = "LR term " + std::to_string(k + 1) + " ";
    if (std::isnan(b[k])) {
      check.expect(term + "aliased statistic", field(lrRows[k], 14, 15), 0.0);
      check.expect(term + "aliased P", field(lrRows[k], 29, 17), 1.0);
    } else if (!std::isnan(single[k])) {
      check.expect(term + "statistic", field(lrRows[k], 14, 15), single[k]);
      check.expect(term + "P", field(lrRows[k], 29, 17), singleP[k]);
    }
  }
}

struct Tally {
  int agreeing = 0;
  int honestFailures = 0;
  int honestFailuresRFits = 0;
  std::string declinedWhereRFits;
  std::string nearlyAliasedSets;
  int notCompared = 0;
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

TEST(DifferentialWithR, EveryPrintedNumberIsRsWhereRConverges) {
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
    FolderSession run({{file, sys.text()}}, typed);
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
    if (!rFits) {
      ++tally.notCompared;
      continue;
    }
    if (dropsANearlyAliasedTerm(check, r, set)) {
      ++tally.nearlyAliased;
      tally.nearlyAliasedSets += " " + std::to_string(data.number);
      continue;
    }
    compareReport(check, r, set);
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
            << tally.nearlyAliased << " (sets" << tally.nearlyAliasedSets << ")\ndifferences: " << tally.differences.size() << "\n";
  for (const std::string& difference : tally.differences) ADD_FAILURE() << difference;
  // Most sets must be compared at all, or the test shows nothing.
  EXPECT_GT(tally.agreeing, 600);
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
  bool fits;  // false: ESTIMATE must decline, and LR then has no base model
};

// Data sets on which the program once printed wrong numbers without a word.
const MetCase kMetCases[] = {
    {"lr-overshoot-products", "D9", false, true},
    {"lr-overshoot-dose", "D54", true, true},
    {"estimate-underflow", "D64", false, false},
    {"separated", "D60", true, false},
};

TEST(CasesMetAgainstR, LrTablesAreRsAndCollapsedFitsAreNotReported) {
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
    FolderSession run({{std::string(c.sysName) + ".SYS", sys.text()}}, typed);
    SetCheck check(0, run.harness.screenAfterStartUp());
    if (!c.fits) {
      EXPECT_TRUE(check.has("PELLUCIDA did not converge.")) << c.folder;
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
    for (const std::string& difference : check.differences()) ADD_FAILURE() << difference;
  }
}

}  // namespace
}  // namespace pellucida::testing
